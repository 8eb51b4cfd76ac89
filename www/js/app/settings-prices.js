/*
 * Page controller — the prices tab of the settings page: the device's own factor price and
 * kilogram prices, edited in place and stored as one whole record.
 *
 * The tab holds no state: it is drawn from the stored view each time it is shown and after
 * each of its actions. A write happens only while the clerk still holds `price_override`:
 * with the ability gone the stored view reads empty, and writing it would erase every device
 * price without a word.
 */
// owns: App.renderPricesTab App.afterPricesChanged App.savePricesTab App.resetAllPrices App.resetPriceRow
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const M = App.settingsModel;
  const S = App.state;
  const el = App.el;
  const T = M.PRICE_TEXTS;

  function cell(tr, text, cls) {
    const td = document.createElement('td');
    if (cls) td.className = cls;
    if (text !== undefined) td.textContent = text;
    tr.appendChild(td);
    return td;
  }

  App.renderPricesTab = function renderPricesTab() {
    const v = M.pricesTabView(App.loadPriceOverrides(), S.items, S.factorPriceKnown, S.FACTOR_PRICE);
    const factor = el('prcFactor');
    if (factor) {
      factor.value = v.factorValue;
      factor.placeholder = v.factorPlaceholder;
    }
    const server = el('prcFactorServer');
    if (server) server.value = v.serverFactorText;
    const wrap = el('prcTableWrap');
    if (!wrap) return v;
    wrap.textContent = '';
    if (v.emptyText) {
      const p = document.createElement('div');
      p.className = 'prc-empty';
      p.textContent = v.emptyText;
      wrap.appendChild(p);
      return v;
    }
    const table = document.createElement('table');
    table.className = 'prc-table';
    const head = table.createTHead().insertRow();
    ['#', 'الصنف', 'سعر السيرفر', 'السعر على الجهاز', ''].forEach(function (h) {
      const th = document.createElement('th');
      th.textContent = h;
      head.appendChild(th);
    });
    const body = table.createTBody();
    v.rows.forEach(function (r) {
      const tr = body.insertRow();
      if (r.local) tr.className = 'is-local';
      cell(tr, String(r.no));
      cell(tr, r.name);
      cell(tr, r.serverText, 'prc-server');
      const inputCell = cell(tr);
      const input = document.createElement('input');
      input.type = 'text';
      input.className = 'prc-input';
      input.setAttribute('inputmode', 'decimal');
      input.setAttribute('dir', 'ltr');
      input.setAttribute('autocomplete', 'off');
      input.dataset.itemId = r.id;
      input.value = r.value;
      input.placeholder = r.placeholder;
      inputCell.appendChild(input);
      const resetCell = cell(tr);
      const reset = document.createElement('button');
      reset.type = 'button';
      reset.className = 'prc-reset';
      reset.dataset.prcReset = r.id;
      reset.title = 'رجوع لسعر السيرفر';
      reset.textContent = '↺';
      resetCell.appendChild(reset);
    });
    wrap.appendChild(table);
    return v;
  };

  /* The receiving screen follows the new prices at once. */
  App.afterPricesChanged = function afterPricesChanged() {
    App.updateFactorPriceLabel();
    App.emit('prices-changed');
  };

  /* The write guard: the ability is checked again at the moment of writing. */
  function mayWrite() {
    if (S.abilities && S.abilities.price_override === true) return true;
    App.swalError(T.noAbilityTitle, T.noAbilityText);
    return false;
  }

  function store(record) {
    try {
      App.savePriceOverrides(record);
      return true;
    } catch (e) {
      App.swalError(T.notStoredTitle, App.errorText(e) || App.STORAGE_FULL_TEXT);
      return false;
    }
  }

  App.savePricesTab = function savePricesTab() {
    if (!mayWrite()) return false;
    const factor = el('prcFactor');
    const inputs = Array.prototype.slice.call(document.querySelectorAll('#prcTableWrap input[data-item-id]'));
    const got = M.collectPriceRecord(factor ? factor.value : '', inputs.map(function (i) {
      return { id: i.dataset.itemId, raw: i.value };
    }));
    if (!got.ok) {
      const bad = got.field === 'factor' ? factor : inputs[got.field];
      if (bad && got.field !== 'factor') bad.focus();
      App.swalError(got.title, got.text);
      return false;
    }
    if (!store(got.record)) return false;
    App.afterPricesChanged();
    App.renderPricesTab();
    App.swalSuccess(T.savedTitle, T.savedText);
    return true;
  };

  App.resetAllPrices = function resetAllPrices() {
    if (!mayWrite()) return false;
    App.clearPriceOverrides();
    App.afterPricesChanged();
    App.renderPricesTab();
    App.swalSuccess(T.resetTitle, T.resetText);
    return true;
  };

  App.resetPriceRow = function resetPriceRow(itemId) {
    if (!mayWrite()) return false;
    if (!store(M.withoutItem(App.loadPriceOverrides(), itemId))) return false;
    App.afterPricesChanged();
    App.renderPricesTab();
    return true;
  };

  /* Enter and Arrow Down go to the next price field, Arrow Up to the previous one. */
  function onKey(ev) {
    const t = ev.target;
    if (!t || !t.classList || !t.classList.contains('prc-input')) return;
    let step = 0;
    if (ev.key === 'Enter' || ev.key === 'ArrowDown') step = 1;
    else if (ev.key === 'ArrowUp') step = -1;
    else return;
    ev.preventDefault();
    const panel = el('settingsTabPrices');
    const fields = Array.prototype.slice.call(panel.querySelectorAll('.prc-input'));
    const next = fields[fields.indexOf(t) + step];
    if (!next) return;
    next.focus();
    if (typeof next.select === 'function') next.select();
  }

  App.init('settings-prices', function initPricesTab() {
    const panel = el('settingsTabPrices');
    if (!panel) return;
    panel.addEventListener('keydown', onKey);
    App.listen('prcSaveBtn', 'click', function () { App.savePricesTab(); });
    App.listen('prcResetAllBtn', 'click', function () { App.resetAllPrices(); });
    const wrap = el('prcTableWrap');
    if (wrap) {
      wrap.addEventListener('click', function (ev) {
        const b = ev.target && ev.target.closest ? ev.target.closest('[data-prc-reset]') : null;
        if (b) App.resetPriceRow(b.getAttribute('data-prc-reset'));
      });
    }
  });
})();

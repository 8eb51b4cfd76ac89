/*
 * Page controller — the supplier picker: the search field with its suggestion list, the
 * small touch pad beside it, and the card with the selected supplier and its balance.
 *
 * Suppliers are found among those on the device only, by a plain substring of the name,
 * the code or the phone, exactly as typed (no folding of letters or digits). A catalog may
 * hold tens of thousands of suppliers, so each entry's searchable text is made once, when
 * the entry first shows up or changes, and a keystroke only scans those texts and stops at
 * the 30th match; a key that lengthens the text scans only the last key's matches and what
 * lies after where that scan stopped. The list never holds more than 30 buttons, and they
 * are kept from key to key: a key rewrites their texts rather than making new buttons.
 *
 * A synchronisation re-selects the supplier in the background; it passes `keepSearch`, so
 * what the clerk is typing in the search field at that moment stays as it is.
 */
// owns: App.SUGGEST_LIMIT App.SUPPLIER_INDEX_DELAY_MS App.findSuppliers App.buildSupplierSuggest
// owns: App.refreshSupplierSuggest App.pickSuggestedSupplier App.pickFromSuggest App.supPadOpen App.setSupPad
// owns: App.selectSupplier App.setSupplierQuietly App.FOCUS_DELAY_MS App.focusSupplierSearch
// owns: App.holdSupplierSearchFocus App.initPicker
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const el = App.el;
  const S = App.declareState('picker', {
    currentSupplier: null,
    // the selected supplier's balance with this device's receipts not yet in it
    prevBalance: 0,
  });

  App.SUGGEST_LIMIT = 30;

  function text(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  // ---- the search index ----------------------------------------------------------------------

  // One searchable text per entry: name, code and phone joined by a character the clerk
  // cannot type, so a match never runs from one field into the next.
  const SEP = '\u0000';
  const index = { refs: [], name: [], code: [], phone: [], hay: [] };

  /*
   * Brings the index in line with `suppliers`. The list is refilled in place by every
   * synchronisation and an entry may be changed in place (a supplier created here and then
   * known to the server), so each entry is checked by identity and by its three fields; only
   * new or changed entries have their text made again.
   */
  function syncIndex() {
    const list = S.suppliers;
    const n = list.length;
    for (let i = 0; i < n; i++) {
      const e = list[i];
      if (index.refs[i] === e && e && index.name[i] === e.name && index.code[i] === e.code && index.phone[i] === e.phone) {
        continue;
      }
      lastScan = null;
      index.refs[i] = e;
      index.name[i] = e ? e.name : undefined;
      index.code[i] = e ? e.code : undefined;
      index.phone[i] = e ? e.phone : undefined;
      index.hay[i] = e ? text(e.name) + SEP + text(e.code) + SEP + text(e.phone) : '';
    }
    if (index.refs.length !== n) {
      lastScan = null;
      ['refs', 'name', 'code', 'phone', 'hay'].forEach(function (k) { index[k].length = n; });
    }
  }

  /*
   * The last plain search: its text and limit, the positions it matched and the position its
   * scan stopped at. Every entry before that stop holding a longer text holds this one too, so
   * it is among these matches. Forgotten whenever the index changes.
   */
  let lastScan = null;

  /*
   * After a refill the first key would make every entry's text; they are made a moment after
   * the refill instead, once the shell shows, so no key waits for them. A key before that makes
   * them itself, as always.
   */
  App.SUPPLIER_INDEX_DELAY_MS = 300;
  let indexTimer = null;

  function prepareIndexLater() {
    if (indexTimer !== null) clearTimeout(indexTimer);
    indexTimer = setTimeout(function () {
      indexTimer = null;
      const shell = el('appShell');
      if (shell && shell.classList.contains('ready')) syncIndex();
    }, App.SUPPLIER_INDEX_DELAY_MS);
  }

  function matchesFields(e, q) {
    if (!e) return false;
    const phone = text(e.phone);
    return text(e.name).indexOf(q) >= 0 || text(e.code).indexOf(q) >= 0 || (phone !== '' && phone.indexOf(q) >= 0);
  }

  /* The first `limit` entries, in list order, whose name, code or phone contains q. */
  App.findSuppliers = function findSuppliers(q, limit) {
    const max = limit === undefined ? App.SUGGEST_LIMIT : limit;
    const out = [];
    if (!q || max <= 0) return out;
    syncIndex();
    const list = S.suppliers;
    if (q.indexOf(SEP) >= 0) {
      for (let i = 0; i < list.length && out.length < max; i++) {
        if (matchesFields(list[i], q)) out.push(list[i]);
      }
      return out;
    }
    const hay = index.hay;
    const hits = [];
    let i = 0;
    const prev = lastScan;
    if (prev && prev.max === max && q.indexOf(prev.q) >= 0) {
      for (let k = 0; k < prev.hits.length; k++) {
        if (hay[prev.hits[k]].indexOf(q) >= 0) hits.push(prev.hits[k]);
      }
      i = prev.stop;
    }
    for (; i < list.length && hits.length < max; i++) {
      if (hay[i].indexOf(q) >= 0) hits.push(i);
    }
    lastScan = { q: q, max: max, hits: hits, stop: i };
    for (let k = 0; k < hits.length; k++) out.push(list[hits[k]]);
    return out;
  };

  // ---- the suggestion list ----------------------------------------------------------------------

  function list() {
    return el('supplierSuggest');
  }

  function closeList() {
    const l = list();
    if (l) l.classList.remove('open');
  }

  function listOpen() {
    const l = list();
    return !!(l && l.classList.contains('open'));
  }

  function entries() {
    const l = list();
    return l ? Array.prototype.slice.call(l.querySelectorAll('button[data-id]')) : [];
  }

  function highlighted() {
    const l = list();
    return l ? l.querySelector('button[data-id].is-active') : null;
  }

  function highlight(b) {
    entries().forEach(function (x) { x.classList.toggle('is-active', x === b); });
    if (b && typeof b.scrollIntoView === 'function') b.scrollIntoView({ block: 'nearest' });
  }

  function suggestionLabel(s) {
    return (s.local ? '(جديد)' : '#' + text(s.code)) + ' — ' + text(s.name);
  }

  /* Rebuilds the list from the search text, as typing does. Gives nothing. */
  App.buildSupplierSuggest = function buildSupplierSuggest() {
    const input = el('supplierSearch');
    const l = list();
    if (!input || !l) return;
    const q = input.value.trim();
    if (!q) {
      closeList();
      return;
    }
    const found = App.findSuppliers(q, App.SUGGEST_LIMIT);
    if (found.length) {
      fillEntries(l, found);
    } else {
      const none = S.suppliers.length ? 'لا نتائج' : 'لا يوجد موردين — اعمل مزامنة';
      l.innerHTML = '<button type="button" class="sug-empty" disabled>' + none + '</button>';
    }
    l.classList.add('open');
  };

  /*
   * The list's buttons become one per supplier found, in order, none highlighted. Buttons already
   * there are kept and only their texts rewritten: the engine then lays out changed texts and
   * styles no new elements.
   */
  function fillEntries(l, found) {
    const first = l.firstElementChild;
    if (first && !first.hasAttribute('data-id')) l.textContent = '';
    const rows = l.children;
    while (rows.length > found.length) l.removeChild(l.lastElementChild);
    for (let i = 0; i < found.length; i++) {
      let b = rows[i];
      if (!b) {
        b = l.ownerDocument.createElement('button');
        b.type = 'button';
        b.className = 'sug-item';
        l.appendChild(b);
      }
      const id = text(found[i].id);
      const label = suggestionLabel(found[i]);
      if (b.getAttribute('data-id') !== id) b.setAttribute('data-id', id);
      if (b.textContent !== label) b.textContent = label;
      b.classList.remove('is-active');
    }
  }

  App.refreshSupplierSuggest = function refreshSupplierSuggest() {
    const input = el('supplierSearch');
    if (input) input.dispatchEvent(new window.Event('input', { bubbles: true }));
  };

  App.pickSuggestedSupplier = function pickSuggestedSupplier(btn) {
    if (!btn) return;
    const id = btn.getAttribute('data-id');
    const s = S.suppliers.find(function (x) { return x && String(x.id) === id; }) || null;
    App.selectSupplier(s);
    App.setActive('weight');
    // the clerk goes on with the item: its button takes the focus out of the search field
    // (with no item to go to, the field lets go of it all the same)
    const input = el('supplierSearch');
    if (!App.focusItems() && input) input.blur();
  };

  App.pickFromSuggest = function pickFromSuggest() {
    const all = entries();
    if (!all.length) return;
    App.setSupPad(false);
    App.pickSuggestedSupplier(highlighted() || all[0]);
  };

  // ---- the touch pad ------------------------------------------------------------------------------

  App.supPadOpen = function supPadOpen() {
    const p = el('supplierPad');
    return !!(p && !p.hidden);
  };

  App.setSupPad = function setSupPad(open) {
    const p = el('supplierPad');
    // a key of the pad that had the focus goes with it: the focus goes back to the search
    const a = document.activeElement;
    const refocus = !open && !!p && !p.hidden && !!a && p.contains(a);
    if (p) p.hidden = !open;
    if (refocus) {
      const input = el('supplierSearch');
      if (input) input.focus();
    }
    const b = el('supplierPadBtn');
    if (b) {
      b.classList.toggle('active', !!open);
      b.setAttribute('aria-expanded', open ? 'true' : 'false');
    }
  };

  function padKey(k) {
    const input = el('supplierSearch');
    if (!input) return;
    if (k === 'C') App.setFieldText(input, '');
    else if (k === 'back') App.setFieldText(input, Array.from(input.value).slice(0, -1).join(''));
    else if (/^[0-9]$/.test(k)) App.setFieldText(input, input.value + k);
    else return;
    App.refreshSupplierSuggest();
  }

  // ---- selecting -----------------------------------------------------------------------------------

  function flashCard(card) {
    card.classList.remove('flash');
    void card.offsetWidth; // restarts the ring even while it is still running
    card.classList.add('flash');
  }

  function metaHtml(s) {
    const chip = s.local ? 'جديد — لم يُرفع' : '#' + text(s.code);
    let html = '<span class="sup-chip">' + App.escHtml(chip) + '</span>';
    const phone = text(s.phone);
    if (phone !== '') html += ' <span class="sup-phone" dir="ltr">' + App.escHtml(phone) + '</span>';
    html += ' <span class="sup-bal">الرصيد: <b dir="ltr">' + App.MONEY(S.prevBalance) + '</b></span>';
    return html;
  }

  function balanceOf(s) {
    const bal = Number(s.bal);
    let pending = 0;
    try {
      pending = Number(App.history().pendingNetFor(s.id, 'pull')) || 0;
    } catch (e) {
      pending = 0;
    }
    // in whole cents: a settled account shows, and is saved on the next receipt, as exactly 0
    return window.VoskReceiveFormat.add(Number.isFinite(bal) ? bal : 0, pending);
  }

  /*
   * Makes s the selected supplier (nothing clears the selection) and redraws the card and
   * the balances. `opts.keepSearch`: leave the search field as the clerk has it (a background
   * re-selection); an open list is then rebuilt against the current catalog.
   */
  App.selectSupplier = function selectSupplier(s, opts) {
    const sup = s || null;
    const keepSearch = !!(opts && opts.keepSearch);
    const before = S.currentSupplier;
    const changed = (before ? before.id : undefined) !== (sup ? sup.id : undefined);
    S.currentSupplier = sup;
    S.prevBalance = sup ? balanceOf(sup) : 0;

    const card = el('supplierCard');
    if (card) {
      card.classList.toggle('is-selected', !!sup);
      card.classList.toggle('is-empty', !sup);
    }
    const name = el('supName');
    if (name) name.textContent = sup ? text(sup.name) : 'لم يتم اختيار مورد';
    const avatar = el('supAvatar');
    if (avatar) avatar.textContent = sup ? (Array.from(text(sup.name).trim())[0] || '—') : '—';
    const meta = el('supMeta');
    if (meta) {
      if (sup) meta.innerHTML = metaHtml(sup);
      else meta.textContent = 'ابحث بالاسم أو الكود';
    }
    const clear = el('supClearBtn');
    if (clear) clear.hidden = !sup;

    if (!keepSearch) {
      const input = el('supplierSearch');
      if (input) App.setFieldText(input, '');
      closeList();
    } else if (listOpen()) {
      const keep = highlighted();
      const keepId = keep ? keep.getAttribute('data-id') : null;
      App.buildSupplierSuggest();
      if (keepId !== null) {
        const again = entries().find(function (b) { return b.getAttribute('data-id') === keepId; });
        if (again) again.classList.add('is-active');
      }
    }

    if (card && sup && changed) flashCard(card);
    App.recalc();
  };

  /*
   * Changes the selection without drawing the card (a supplier the server has just created
   * takes its local entry's place); the next re-selection draws it.
   */
  App.setSupplierQuietly = function setSupplierQuietly(s) {
    S.currentSupplier = s || null;
  };

  /*
   * A background re-selection after a catalog refill or new balances: the same supplier (by
   * id, as text) when it is still in the list, else none; the search field stays as it is.
   */
  function reselect() {
    const id = S.currentSupplier ? S.currentSupplier.id : null;
    let sup = null;
    if (id !== null && id !== undefined) {
      sup = S.suppliers.find(function (x) { return x && String(x.id) === String(id); }) || null;
    }
    App.selectSupplier(sup, { keepSearch: true });
  }

  function layerOpen(id) {
    const e = el(id);
    return !!(e && e.classList.contains('open'));
  }

  App.FOCUS_DELAY_MS = 80;

  /*
   * Puts the cursor in the supplier search, unless the shell is hidden, a dialog shows or the
   * settings or suppliers page covers it. A dialog that just closed gives the focus back to
   * what had it before, some time after its promise settled; the search takes the focus only
   * after that hand-back, so the hand-back never undoes it. Gives the promise of the attempt.
   */
  App.focusSupplierSearch = function focusSupplierSearch() {
    return new Promise(function (resolve) { setTimeout(resolve, App.FOCUS_DELAY_MS); })
      .then(function () { return App.whenFocusReturned(); })
      .then(function () {
        if (!App.isDialogOpen()) focusSearchOnShell();
      });
  };

  function focusSearchOnShell() {
    const shell = el('appShell');
    if (!shell || !shell.classList.contains('ready')) return;
    if (layerOpen('settingsPage') || layerOpen('suppliersPage')) return;
    const input = el('supplierSearch');
    if (input && document.activeElement !== input) input.focus();
  }

  /*
   * The search takes the focus at once, whatever dialog shows or closes, unless the shell is
   * hidden or a page covers it. Given to it before a dialog opens, the focus is what that dialog
   * hands back when it closes; given again as the dialog closes, the clerk types into the search
   * while it fades, and the hand-back finds it there.
   */
  App.holdSupplierSearchFocus = function holdSupplierSearchFocus() {
    focusSearchOnShell();
  };

  // ---- keys and wiring -----------------------------------------------------------------------------

  function onSearchKey(ev) {
    if (ev.isComposing) return;
    const key = ev.key;
    if ((key === 'Enter' || key === 'Escape') && App.supPadOpen()) App.setSupPad(false);
    if (key === 'Escape') {
      closeList();
      return;
    }
    const all = entries();
    if (!listOpen() || !all.length) return;
    const cur = all.indexOf(highlighted());
    if (key === 'ArrowDown') {
      ev.preventDefault();
      highlight(all[cur < 0 || cur === all.length - 1 ? 0 : cur + 1]);
    } else if (key === 'ArrowUp') {
      ev.preventDefault();
      highlight(all[cur <= 0 ? all.length - 1 : cur - 1]);
    } else if (key === 'Enter') {
      ev.preventDefault();
      if (cur >= 0) App.pickSuggestedSupplier(all[cur]);
      else if (all.length === 1) App.pickSuggestedSupplier(all[0]);
    }
  }

  function inside(node, id) {
    const e = el(id);
    return !!(e && node && e.contains(node));
  }

  App.initPicker = function initPicker() {
    App.on('catalog-applied', reselect);
    App.on('balances-changed', reselect);
    App.on('stores-restored', reselect);
    App.on('catalog-applied', function () { prepareIndexLater(); });
    App.on('shell-shown', function () { prepareIndexLater(); });
    const focusSearch = function () {
      App.focusSupplierSearch().catch(function (e) { if (window.console) console.error(e); });
    };
    App.on('shell-shown', focusSearch);
    App.on('started', focusSearch);
    const input = el('supplierSearch');
    if (!input) return;
    App.keepEditsLocal(input);
    input.addEventListener('input', function () { App.buildSupplierSuggest(); });
    input.addEventListener('keydown', onSearchKey);

    const l = list();
    if (l) {
      l.addEventListener('click', function (ev) {
        const b = ev.target.closest('button[data-id]');
        if (!b) return;
        App.setSupPad(false);
        App.pickSuggestedSupplier(b);
      });
    }

    const toggle = el('supplierPadBtn');
    if (toggle) {
      toggle.addEventListener('click', function () {
        const open = !App.supPadOpen();
        App.setSupPad(open);
        if (open && input.value.trim()) App.refreshSupplierSuggest();
      });
    }
    const keys = el('supplierPadKeys');
    if (keys) {
      keys.addEventListener('click', function (ev) {
        const b = ev.target.closest('button[data-sk]');
        if (b) padKey(b.dataset.sk);
      });
    }
    const pick = el('supplierPadPick');
    if (pick) pick.addEventListener('click', function () { App.pickFromSuggest(); });
    const close = el('supplierPadClose');
    if (close) close.addEventListener('click', function () { App.setSupPad(false); });
    // Escape closes the pad from any of its keys and from its toggle, as it does from the search
    const padEscape = function (ev) {
      if (ev.key !== 'Escape' || ev.isComposing || !App.supPadOpen()) return;
      ev.preventDefault();
      App.setSupPad(false);
    };
    const pad = el('supplierPad');
    if (pad) pad.addEventListener('keydown', padEscape);
    if (toggle) toggle.addEventListener('keydown', padEscape);

    document.addEventListener('pointerdown', function (ev) {
      if (!App.supPadOpen()) return;
      const t = ev.target;
      if (inside(t, 'supplierPad') || inside(t, 'supplierPadBtn') || inside(t, 'supplierSearch') || inside(t, 'supplierSuggest')) return;
      App.setSupPad(false);
    });

    const clear = el('supClearBtn');
    if (clear) {
      clear.addEventListener('click', function (ev) {
        // the card under it opens the supplier's summary
        ev.stopPropagation();
        App.selectSupplier(null);
        input.focus();
      });
    }

    App.setSupPad(false);
  };

  App.init('picker', App.initPicker);
})();

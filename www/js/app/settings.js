/*
 * Page controller — the settings page: its layer and tabs, the general tab (company address,
 * device, account, the data the server has not received) and logout.
 *
 * The page saves nothing when it opens or closes: each tab stores only through its own
 * buttons, and every opening fills the tabs from storage again (the print and scale tabs
 * through "settings-opened"). Logout never drops a queued row: it ends only the login, and
 * it ends it only once the session write has gone through.
 */
// owns: App.showSettingsTab App.renderPendingInfo App.pendingLogoutCount App.openSettingsPage
// owns: App.closeSettingsPage App.tellWaitingElsewhere App.changeCompanyAddress App.retryRejectedRows
// owns: App.finishLogoutLocal App.doLogout App.LOGOUT_SYNC_TITLE App.askLogout
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const M = App.settingsModel;
  const el = App.el;
  const S = App.declareState('settings', {
    // true while a logout runs, from the server's logout to the login gate
    logoutBusy: false,
  });

  const PANELS = {
    general: 'settingsTabGeneral',
    print: 'settingsTabPrint',
    scale: 'settingsTabScale',
    prices: 'settingsTabPrices',
  };

  function api() {
    return App.api();
  }

  function setValue(id, v) {
    const e = el(id);
    if (!e) return;
    if ('value' in e && e.tagName !== 'DIV') e.value = v;
    else e.textContent = v;
  }

  function isOpen() {
    const p = el('settingsPage');
    return !!(p && p.classList.contains('open'));
  }

  // ---- tabs ------------------------------------------------------------------------------------

  App.showSettingsTab = function showSettingsTab(tab) {
    let key = Object.prototype.hasOwnProperty.call(PANELS, tab) ? tab : 'general';
    const btn = document.querySelector('[data-settings-tab="' + key + '"]');
    // a tab that is not offered (prices without the ability, a tab still empty) shows the general one
    if (!btn || btn.hidden) key = 'general';
    document.querySelectorAll('[data-settings-tab]').forEach(function (b) {
      const on = b.getAttribute('data-settings-tab') === key;
      b.classList.toggle('active', on);
      b.setAttribute('aria-selected', on ? 'true' : 'false');
    });
    Object.keys(PANELS).forEach(function (k) {
      const p = el(PANELS[k]);
      if (p) p.classList.toggle('active', k === key);
    });
    // The panels share one scrolling body: a tab shown opens at its top, not where another tab
    // (or the last visit) left the scroll.
    const page = el('settingsPage');
    const body = page && page.querySelector('.settings-body');
    if (body) body.scrollTop = 0;
    if (key === 'prices') App.renderPricesTab();
    App.emit('settings-tab-shown', { tab: key });
    return key;
  };

  // ---- the general tab -------------------------------------------------------------------------

  function userLabel(sess) {
    const u = sess.user && typeof sess.user === 'object' ? sess.user : {};
    if (u.name) return String(u.name);
    if (u.email) return String(u.email);
    return '—';
  }

  function fillGeneral() {
    const sess = App.loadSession();
    setValue('settingsBaseUrl', sess.baseUrl ? String(sess.baseUrl) : '—');
    setValue('settingsUserName', userLabel(sess));
    const h = window.VoskReceiveHistory;
    let tag = '—';
    try {
      if (h && typeof h.deviceTag === 'function') tag = h.deviceTag() || '—';
    } catch (e) { /* the tag is shown on the next opening */ }
    setValue('settingsDeviceTag', tag);
    App.renderPendingInfo();
  }

  function line(parent, parts, cls) {
    const div = document.createElement('div');
    if (cls) div.className = cls;
    parts.forEach(function (p) {
      if (typeof p === 'string') {
        div.appendChild(document.createTextNode(p));
        return;
      }
      const node = document.createElement(p.tag || 'span');
      if (p.cls) node.className = p.cls;
      if (p.dir) node.setAttribute('dir', p.dir);
      node.textContent = p.text;
      div.appendChild(node);
    });
    parent.appendChild(div);
  }

  /* "عمليات: n · موردين جدد: n · ورديات: n" of what waits for one other company address. */
  function waitingCounts(w) {
    return 'عمليات: ' + w.receipts + ' · موردين جدد: ' + w.suppliers + ' · ورديات: ' + w.shifts;
  }

  /*
   * The pending block, every stored text set as text; the retry only while rejected rows
   * exist. The counts are of what waits for the company address in force; what waits for
   * another one follows, by its address (rejected rows are listed whatever their company).
   */
  App.renderPendingInfo = function renderPendingInfo() {
    const a = api();
    const s = M.pendingSummary(a.forUpload(a.loadOutbox()), a.forCurrentBase(a.loadNewSuppliers()), a.loadRejected());
    const held = a.heldForOthers();
    const elsewhere = a.waitingElsewhere();
    const box = el('pendingInfo');
    if (box) {
      box.textContent = '';
      line(box, ['عمليات في الطابور: ', { tag: 'b', text: String(s.queued) }]);
      if (held > 0) line(box, [App.HELD_FOR_OTHERS_TEXT + ': ', { tag: 'b', text: String(held) }]);
      line(box, ['موردين جدد لم يُرفعوا: ', { tag: 'b', text: String(s.newSuppliers) }]);
      s.supplierErrors.forEach(function (e) {
        line(box, ['• ' + e.name + ': ' + e.error], 'muted');
      });
      line(box, ['عمليات مرفوضة: ', { tag: 'b', text: String(s.rejected) }], 'pending-gap');
      s.rejectedLines.forEach(function (r) {
        line(box, ['• ', { text: r.ref, dir: 'ltr', cls: 'pending-ref' }, ': ' + r.message], 'muted');
      });
      elsewhere.forEach(function (w, i) {
        line(box, ['بانتظار شركة أخرى ', { tag: 'bdi', text: w.base, dir: 'ltr', cls: 'pending-ref' }, ': ' +
          waitingCounts(w)], i === 0 ? 'pending-gap' : '');
      });
    }
    const retry = el('rejectedRetryBtn');
    if (retry) retry.disabled = s.rejected === 0;
    return s;
  };

  /* What a synchronisation now would upload: rows waiting for another company do not count. */
  App.pendingLogoutCount = function pendingLogoutCount() {
    const a = api();
    return M.pendingLogoutCountOf(a.forUpload(a.loadOutbox()), a.forCurrentBase(a.loadNewSuppliers()),
      a.forCurrentBase(a.loadShiftOutbox()));
  };

  // ---- opening and closing ---------------------------------------------------------------------

  App.openSettingsPage = function openSettingsPage(tab) {
    fillGeneral();
    const page = el('settingsPage');
    if (page) page.classList.add('open');
    const key = App.showSettingsTab(tab || 'general');
    App.emit('settings-opened', { tab: key });
  };

  App.closeSettingsPage = function closeSettingsPage() {
    const page = el('settingsPage');
    if (page) page.classList.remove('open');
    // what it covered takes the focus at once (a gate opened right after it, for one)
    if (App.holdLayer) App.holdLayer();
    App.focusSupplierSearch().catch(function (e) { if (window.console) console.error(e); });
  };

  // ---- actions -----------------------------------------------------------------------------------

  /*
   * Once a company address is set: tells the clerk what waits on this device for other
   * addresses (it stays, and goes up only when its own address is set again). Gives the
   * dialog's promise, or null when nothing waits elsewhere.
   */
  App.tellWaitingElsewhere = function tellWaitingElsewhere() {
    const elsewhere = api().waitingElsewhere();
    if (!elsewhere.length) return null;
    const rows = elsewhere.map(function (w) {
      return '<div><bdi dir="ltr">' + App.escHtml(w.base) + '</bdi>: ' +
        App.escHtml(waitingCounts(w)) + '</div>';
    }).join('');
    return App.swalMsg({
      icon: 'info',
      title: 'بيانات لم تُرفع لشركة أخرى',
      html: '<p class="rc-lead">على هذا الجهاز بيانات سُجّلت تحت رابط شركة آخر:</p>' + rows +
        '<p>تبقى محفوظة على الجهاز ولا تُرفع إلا لشركتها — تُرفع عند إدخال رابطها مرة أخرى وتسجيل الدخول.</p>',
    });
  };

  /*
   * Asks first: a login ended here comes back only through the server. Then ends the login only
   * and opens the domain gate on the stored address; nothing else is touched. Gives the promise
   * of the step.
   */
  App.changeCompanyAddress = async function changeCompanyAddress() {
    const Swal = window.Swal;
    if (Swal) {
      const r = await Swal.fire({
        icon: 'warning',
        title: 'تغيير رابط الشركة',
        text: 'سينتهي تسجيل الدخول على هذا الجهاز، وتسجيل الدخول مرة أخرى يحتاج الاتصال بسيرفر الشركة. ' +
          'ما على الجهاز من بيانات يبقى كما هو.',
        showCancelButton: true,
        confirmButtonText: 'إنهاء الدخول وتغيير الرابط',
        cancelButtonText: 'رجوع',
        reverseButtons: true,
        allowOutsideClick: false,
        focusCancel: true,
      });
      if (!App.swalConfirmed(r)) return undefined;
    }
    try {
      api().saveSession({ token: null, user: null });
    } catch (e) {
      return App.swalError('تعذّر الحفظ على الجهاز', App.errorText(e) || App.STORAGE_FULL_TEXT);
    }
    App.closeSettingsPage();
    App.openDomainGate();
    return undefined;
  };

  /* Moves the rejected rows back to the outbox and uploads them; a refused write moves none. */
  App.retryRejectedRows = async function retryRejectedRows() {
    let moved = 0;
    try {
      moved = api().retryRejected();
    } catch (e) {
      App.renderPendingInfo();
      return App.swalError('تعذّر الحفظ على الجهاز', App.errorText(e) || App.STORAGE_FULL_TEXT);
    }
    App.renderPendingInfo();
    if (!moved) return undefined;
    try {
      await App.runSync();
    } catch (e) { /* the synchronisation reports its own outcome */ }
    App.renderPendingInfo();
    return undefined;
  };

  /*
   * The local half of logout. The session write comes first: when the storage refuses it the
   * login is still in force, so the clerk is told and stays where they are. Gives whether the
   * clerk is logged out.
   */
  App.finishLogoutLocal = function finishLogoutLocal() {
    const sess = App.loadSession();
    const u = sess.user && typeof sess.user === 'object' ? sess.user : {};
    const email = el('loginEmail');
    const keep = u.email || u.name || (email ? email.value : '') || '';
    try {
      api().saveSession({ token: null, user: null, abilities: null });
    } catch (e) {
      App.showWhenIdle(function () {
        return App.swalError('لم يتم الخروج', App.errorText(e) || App.STORAGE_FULL_TEXT);
      });
      return false;
    }
    App.bumpAuth();
    App.closeSettingsPage();
    const now = App.loadSession();
    const label = el('loginCompanyLabel');
    if (label) label.textContent = now.companyName || App.companyLabelFromUrl(now.baseUrl || '');
    if (email) email.value = keep;
    const pass = el('loginPass');
    if (pass) pass.value = '';
    App.showGate('login');
    if (pass) pass.focus();
    App.emit('logged-out');
    return true;
  };

  /* Logs out at the server (which never fails), then on the device; one at a time. */
  App.doLogout = async function doLogout() {
    if (S.logoutBusy) return false;
    S.logoutBusy = true;
    const btn = el('settingsLogoutBtn');
    if (btn) btn.disabled = true;
    try {
      try {
        await api().logout();
      } catch (e) { /* the local half runs whatever the server did */ }
      return App.finishLogoutLocal();
    } finally {
      S.logoutBusy = false;
      if (btn) btn.disabled = false;
    }
  };

  App.LOGOUT_SYNC_TITLE = 'جارٍ المزامنة قبل الخروج';

  /*
   * The wait of "زامن ثم اخرج": nothing else can be pressed until the synchronisation has ended.
   * Gives the function that takes it away, unless another dialog has taken its place meanwhile.
   */
  function showLogoutSyncing() {
    const Swal = window.Swal;
    if (!Swal) return function () {};
    let open = true;
    try {
      Promise.resolve(Swal.fire({
        title: App.LOGOUT_SYNC_TITLE,
        text: 'يتم رفع البيانات ثم تسجيل الخروج — انتظر',
        allowOutsideClick: false,
        allowEscapeKey: false,
        showConfirmButton: false,
        onBeforeOpen: function () { Swal.showLoading(); },
      })).then(function () { open = false; }, function () { open = false; });
    } catch (e) {
      open = false;
    }
    return function end() {
      if (!open) return;
      open = false;
      try { Swal.close(); } catch (e) { /* nothing shown to close */ }
    };
  }

  /*
   * Asks what to do with pending data and logs out accordingly, one logout at a time: from the
   * question to the login gate the logout button does nothing, and "زامن ثم اخرج" shows its
   * wait. What the synchronisation reported is shown first: the answer of logout waits its turn
   * behind it, and is not shown at all once the login it speaks of has ended some other way.
   */
  App.askLogout = async function askLogout() {
    const btn = el('settingsLogoutBtn');
    if ((btn && btn.disabled) || S.logoutBusy) return 'busy';
    const count = App.pendingLogoutCount();
    const Swal = window.Swal;
    const res = await Swal.fire(M.logoutQuestion(count));
    const choice = M.logoutChoice(count, res);
    if (choice === 'stay') return 'stay';
    // a logout that another press started while the question was open is the one that runs
    if (S.logoutBusy) return 'busy';
    if (choice === 'logout') {
      await App.doLogout();
      return 'logout';
    }
    S.logoutBusy = true;
    if (btn) btn.disabled = true;
    let inDoLogout = false;
    try {
      const stillCurrent = App.authSnapshot();
      let ok = true;
      const endSyncing = showLogoutSyncing();
      try {
        await App.runSync({ silent: true });
      } catch (e) {
        ok = false;
      } finally {
        endSyncing();
      }
      if (!stillCurrent()) return 'gone';
      const next = M.afterLogoutSync(ok, ok ? App.pendingLogoutCount() : count);
      if (!next.logout) {
        App.renderPendingInfo();
        App.showWhenIdle(function () {
          return stillCurrent() ? App.swalError(next.title, next.text) : Promise.resolve(null);
        });
        return 'stay';
      }
      inDoLogout = true;
      await logoutNow();
      return 'logout';
    } finally {
      if (!inDoLogout) {
        S.logoutBusy = false;
        if (btn) btn.disabled = false;
      }
    }
  };

  // doLogout runs only when no other logout does: the flag is handed over to it
  function logoutNow() {
    S.logoutBusy = false;
    return App.doLogout();
  }

  // ---- wiring ------------------------------------------------------------------------------------

  App.provide('settingsPage', {
    openSettingsPage: App.openSettingsPage,
    closeSettingsPage: App.closeSettingsPage,
  });

  App.init('settings', function initSettings() {
    App.listen('settingsBackBtn', 'click', App.closeSettingsPage);
    App.listen('settingsChangeDomain', 'click', function () { App.changeCompanyAddress(); });
    App.listen('rejectedRetryBtn', 'click', function () { App.retryRejectedRows(); });
    App.listen('settingsLogoutBtn', 'click', function () { App.askLogout(); });
    document.querySelectorAll('[data-settings-tab]').forEach(function (b) {
      b.addEventListener('click', function () { App.showSettingsTab(b.getAttribute('data-settings-tab')); });
    });
  });
})();

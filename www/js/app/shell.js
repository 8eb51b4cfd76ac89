/*
 * Page controller — the frame every screen shares: theme, clock, connection chip,
 * the top bar's buttons and the warning about a filling storage.
 */
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const el = App.el;

  // ---- theme -----------------------------------------------------------------------------

  App.applyTheme = function applyTheme(dark) {
    document.body.classList.toggle('theme-dark', !!dark);
    document.body.classList.toggle('theme-classic', !dark);
  };

  App.loadTheme = function loadTheme() {
    App.applyTheme(App.readLocal(App.THEME_KEY) === 'dark');
  };

  App.toggleTheme = function toggleTheme() {
    const dark = !document.body.classList.contains('theme-dark');
    App.applyTheme(dark);
    try {
      window.localStorage.setItem(App.THEME_KEY, dark ? 'dark' : 'classic');
    } catch (e) {
      // the theme still changes for this run
    }
  };

  // ---- clock and connection chip -------------------------------------------------------------

  App.tick = function tick() {
    const out = el('hdrDateTime');
    if (!out) return;
    const now = new Date();
    const date = now.toLocaleDateString('ar-EG', { weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' });
    out.textContent = date + ' · ' + App.fmtTime(now.toISOString());
  };

  App.setConn = function setConn(online) {
    const dot = el('hdrConnDot');
    const text = el('hdrConnText');
    if (dot) {
      dot.classList.toggle('dot-online', !!online);
      dot.classList.toggle('dot-offline', !online);
    }
    if (text) text.textContent = online ? 'متصل' : 'غير متصل';
  };

  // ---- storage warning -----------------------------------------------------------------------

  /*
   * Warns the clerk once per run when the device's storage is nearly full (the API counts
   * more than 80 % of the quota as nearly full), before saving a receipt starts to fail.
   * Run at start-up, after every synchronisation and (by the save flow) after every save.
   * Gives whether the warning was shown now.
   */
  App.checkStorageUsage = function checkStorageUsage() {
    const S = App.state;
    if (S.storageWarned) return false;
    const api = App.api();
    if (!api || typeof api.storageUsage !== 'function') return false;
    let u;
    try {
      u = api.storageUsage();
    } catch (e) {
      return false;
    }
    if (!u || u.nearlyFull !== true) return false;
    S.storageWarned = true;
    const pct = Math.min(100, Math.round(Number(u.ratio) * 100) || 0);
    App.showWhenIdle(function () {
      return App.swalMsg({
        icon: 'warning',
        title: 'مساحة التخزين على الجهاز توشك أن تمتلئ',
        text: 'مستخدم ' + pct + '% من مساحة تخزين الجهاز. زامن الآن لرفع العمليات المعلّقة؛ ' +
          'إذا امتلأت المساحة يتعذّر حفظ الإيصالات الجديدة.',
      });
    });
    return true;
  };

  // ---- wiring ----------------------------------------------------------------------------------

  let clockTimer = null;

  App.initShell = function initShell() {
    App.loadTheme();
    App.tick();
    if (clockTimer === null) clockTimer = setInterval(App.tick, 15000);
    App.setConn(navigator.onLine !== false);
    window.addEventListener('online', function () { App.setConn(true); });
    window.addEventListener('offline', function () { App.setConn(false); });

    const on = function (id, fn) {
      const b = el(id);
      if (b) b.addEventListener('click', fn);
    };
    on('themeToggle', App.toggleTheme);
    on('syncBtn', function () {
      App.runSync().catch(function () { /* reported by the synchronisation itself */ });
    });
    // the shift, suppliers and settings screens come with their own functions; until they
    // are on the page these buttons do nothing
    on('hdrUserShift', function () {
      if (typeof App.currentShift !== 'function') return;
      const sh = App.currentShift();
      if (sh) App.later('closeShiftDialog', sh);
      else App.later('openShiftDialog');
    });
    on('suppliersBtn', function () {
      const page = window.VoskReceiveSuppliersPage;
      if (page && typeof page.open === 'function') page.open();
    });
    on('settingsBtn', function () { App.later('openSettingsPage', 'general'); });
  };
})();

/*
 * Page controller — the frame every screen shares: theme, clock, connection chip, the
 * company line and the top bar's buttons.
 */
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const el = App.el;
  const S = App.declareState('shell', {
    // the company name of the top bar's company line, '' for none
    companyLabel: '',
  });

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

  // ---- company label -------------------------------------------------------------------------

  /*
   * The company line of the top bar, which is also the company name receipts, the shift
   * report and statements print; "—" there means none, kept as the empty text.
   */
  App.setCompanyLabel = function setCompanyLabel(name) {
    const t = name === null || name === undefined ? '' : String(name).trim();
    S.companyLabel = t === '—' ? '' : t;
    const out = el('hdrCompany');
    if (out) out.textContent = name === null || name === undefined ? '' : String(name);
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

    App.listen('themeToggle', 'click', App.toggleTheme);
    App.listen('syncBtn', 'click', function () {
      App.runSync().catch(function () { /* reported by the synchronisation itself */ });
    });
    // without the suppliers or the settings page these buttons do nothing
    App.listen('suppliersBtn', 'click', function () {
      const page = App.capability('suppliersPage');
      if (page) page.open();
    });
    App.listen('settingsBtn', 'click', function () {
      const page = App.capability('settingsPage');
      if (page) page.openSettingsPage('general');
    });
  };

  App.init('shell', App.initShell);
})();

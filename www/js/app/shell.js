/*
 * Page controller — the frame every screen shares: theme, clock, connection chip, the
 * company line and the top bar's buttons; the machine's time zone, taken from the host before
 * anything shows a time; and the local day, whose change this file alone announces, so that
 * whatever shows "today" follows midnight without a save or a sync.
 */
// owns: App.applyTheme App.loadTheme App.toggleTheme App.tick App.checkTimeZone App.loadTimeZone App.setConn
// owns: App.setCompanyLabel App.initShell
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const el = App.el;
  const Fmt = window.VoskReceiveFormat;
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
    checkDay();
    const out = el('hdrDateTime');
    if (!out) return;
    const now = new Date();
    out.textContent = Fmt.longDayText(now) + ' · ' + Fmt.timeText(now);
  };

  // ---- the local day ----------------------------------------------------------------------------

  /*
   * The device's local calendar day as the screens show it. Only this file notices it change,
   * and it says so once per change ('day-changed'): at a timer armed for the next local
   * midnight, at every clock tick, and when the window is shown again (after a sleep the timer
   * may come late). A clock moved by hand, either way, is a change like midnight; the machine's
   * zone is the one read at the page's start (below).
   */
  const MIDNIGHT_SLACK_MS = 250;
  let shownDay = null;
  let midnightTimer = null;
  let midnightAt = 0;

  /* The timer for the next local midnight, armed again whenever that midnight has moved. */
  function armMidnight(now) {
    const at = Fmt.dayStart(1, now);
    if (midnightTimer !== null && at === midnightAt) return;
    if (midnightTimer !== null) clearTimeout(midnightTimer);
    midnightAt = at;
    // a little late on purpose: a timer that fires early finds the old day and is armed again
    midnightTimer = setTimeout(function () {
      midnightTimer = null;
      App.tick();
    }, Math.max(0, at - now.getTime()) + MIDNIGHT_SLACK_MS);
  }

  function checkDay() {
    const now = new Date();
    armMidnight(now);
    const key = Fmt.localDay(now);
    if (shownDay === key) return;
    const first = shownDay === null;
    shownDay = key;
    if (first) return;
    try {
      App.emit('day-changed', { day: key });
    } catch (e) {
      if (window.console) console.error(e);
    }
  }

  // ---- the machine's time zone ------------------------------------------------------------------

  function warn(text) {
    if (window.console) console.warn('local time: ' + text);
  }

  function offsetText(ms) {
    const m = Math.round(Math.abs(ms) / 60000);
    const two = function (n) { return (n < 10 ? '0' : '') + n; };
    return (ms < 0 ? '-' : '+') + two(Math.floor(m / 60)) + ':' + two(m % 60);
  }

  /*
   * Checks the offset from UTC that the page's clock takes for the host's moment against the
   * host's own for it, and logs a disagreement; true when they agree.
   */
  App.checkTimeZone = function checkTimeZone(answer) {
    const at = Number(answer && answer.now);
    const host = Number(answer && answer.offset) * 1000;
    if (!Number.isFinite(at) || !Number.isFinite(host)) {
      warn('the host gave no offset to check the page\'s against');
      return false;
    }
    const page = Fmt.offsetAt(at);
    if (page === host) return true;
    warn('the page takes ' + offsetText(page) + ' from UTC at ' + new Date(at).toISOString() +
      ', the system ' + offsetText(host));
    return false;
  };

  /*
   * Asks the host for the machine's zone table and hands it to the page's one day owner
   * (format.js), then checks the page's offset for now against the host's. Without the host
   * there is nothing to ask (null, at once), and the web engine's own zone rules stand in, as
   * they do when the host cannot answer. Start-up awaits it before anything shows or stores a
   * local day; the clock's first tick, made meanwhile in the hidden shell, is read again in the
   * machine's zone as a first tick, not as a change of day.
   */
  App.loadTimeZone = function loadTimeZone() {
    if (!App.hasNativeBridge()) return null;
    let asked;
    try {
      asked = Promise.resolve(window.invokeNative('local_time_zone'));
    } catch (e) {
      asked = Promise.reject(e);
    }
    return asked.then(function (answer) {
      if (Fmt.useZone(answer)) {
        shownDay = null;
        App.tick();
      } else {
        warn('the host\'s zone table is not usable; the web engine\'s own zone rules stand in');
      }
      return App.checkTimeZone(answer);
    }, function (e) {
      warn('the system\'s time zone could not be read (' + App.errorText(e) + '); the web engine\'s own zone rules stand in');
      return false;
    });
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
    document.addEventListener('visibilitychange', function () {
      if (!document.hidden) App.tick();
    });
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

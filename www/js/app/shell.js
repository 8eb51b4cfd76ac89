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
   * midnight, at every clock tick, when the window is shown again (after a sleep the timer may
   * come late), and within a second of a step of the clock (the watch below). A clock moved by
   * hand, either way, is a change like midnight.
   *
   * Timers run on the monotonic clock, local days on the wall clock: the midnight timer is armed
   * again whenever the wall clock's midnight and the timer's due moment no longer agree, so a
   * step of the clock earlier in the day never leaves it firing late.
   */
  const MIDNIGHT_SLACK_MS = 250;
  // the wall clock moved against the monotonic one by more than this is a step, not drift
  const CLOCK_STEP_MS = 500;
  const CLOCK_WATCH_MS = 1000;
  let shownDay = null;
  let midnightTimer = null;
  let midnightAt = 0;
  let midnightDue = 0; // the timer's due moment on the monotonic clock
  let clockGap = null; // wall − monotonic at the last watch

  function monotonic() {
    return window.performance.now();
  }

  /* The timer for the next local midnight, armed again whenever it would not fire just after it. */
  function armMidnight(now) {
    const at = Fmt.dayStart(1, now);
    const due = monotonic() + Math.max(0, at - now.getTime()) + MIDNIGHT_SLACK_MS;
    if (midnightTimer !== null && at === midnightAt && Math.abs(due - midnightDue) <= CLOCK_STEP_MS) return;
    if (midnightTimer !== null) clearTimeout(midnightTimer);
    midnightAt = at;
    midnightDue = due;
    // a little late on purpose: a timer that fires early finds the old day and is armed again
    midnightTimer = setTimeout(function () {
      midnightTimer = null;
      App.tick();
    }, due - monotonic());
  }

  function checkDay() {
    const now = new Date();
    checkZone(now.getTime());
    armMidnight(now);
    const key = Fmt.localDay(now);
    if (shownDay === key) return;
    const first = shownDay === null;
    shownDay = key;
    if (first) return;
    // a day changed by the table just taken needs no new one
    if (!zoneTaking && !zoneAsked) {
      outsideAsked = false;
      askZone('the day changed');
    }
    try {
      App.emit('day-changed', { day: key });
    } catch (e) {
      if (window.console) console.error(e);
    }
  }

  /* Every second: a step of the wall clock is read at once, not at the next tick. */
  function watchClock() {
    const gap = Date.now() - monotonic();
    const stepped = clockGap !== null && Math.abs(gap - clockGap) > CLOCK_STEP_MS;
    clockGap = gap;
    if (!stepped) return;
    outsideAsked = false;
    App.tick();
  }

  // ---- the machine's time zone ------------------------------------------------------------------

  /*
   * The host's table covers a span around the host's clock when it was asked. The page asks for
   * it again when the clock leaves that span, when the wall clock has moved against the
   * monotonic one by more than a minute since the last answer (a clock set by hand or by the
   * network), and when the local day changes (midnight, or a step across it); an answer whose
   * offsets differ from the table in use where both reach is a change of the machine's zone,
   * taken and logged. One question at a time; a question that fails is not asked again for the
   * same reason before the next answer, the next day or the next step.
   */
  const ZONE_DRIFT_MS = 60000;
  let zoneStarted = false; // the first question has been asked (at the page's start)
  let zoneAsked = null; // the question in flight
  let zoneBase = null; // {wall, mono} at the last question
  let outsideAsked = false; // the clock left the span and the page has asked for it
  let zoneTaking = false; // the tick that reads the day in an answer just taken

  function warn(text) {
    if (window.console) console.warn('local time: ' + text);
  }

  function offsetText(ms) {
    const m = Math.round(Math.abs(ms) / 60000);
    const two = function (n) { return (n < 10 ? '0' : '') + n; };
    return (ms < 0 ? '-' : '+') + two(Math.floor(m / 60)) + ':' + two(m % 60);
  }

  function checkZone(wall) {
    if (!zoneStarted || zoneAsked) return;
    const span = Fmt.zoneSpan();
    if (span && (wall < span.from || wall >= span.to)) {
      if (!outsideAsked) {
        outsideAsked = true;
        askZone('the clock left the zone table\'s span');
      }
      return;
    }
    if (zoneBase && Math.abs(wall - zoneBase.wall - (monotonic() - zoneBase.mono)) > ZONE_DRIFT_MS) {
      askZone('the clock moved ' + Math.round((wall - zoneBase.wall - (monotonic() - zoneBase.mono)) / 1000) + ' s');
    }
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
   * (format.js), then checks the page's offset for now against the host's. `why` is null at the
   * page's start, else the reason asked again. The answer of a question asked again reads the
   * day anew, a change of it told as any other.
   */
  function askZone(why) {
    if (!zoneStarted || zoneAsked) return zoneAsked;
    zoneBase = { wall: Date.now(), mono: monotonic() };
    let asked;
    try {
      asked = Promise.resolve(window.invokeNative('local_time_zone'));
    } catch (e) {
      asked = Promise.reject(e);
    }
    zoneAsked = asked.then(function (answer) {
      const before = why === null ? null : Fmt.offsetAt(Date.now());
      const changed = why !== null && !Fmt.sameZone(answer);
      if (Fmt.useZone(answer)) {
        // a table whose span does not hold the clock is not asked for again until the next day or step
        const span = Fmt.zoneSpan();
        const now = Date.now();
        outsideAsked = now < span.from || now >= span.to;
        if (why === null) shownDay = null;
        if (changed) {
          warn('the machine\'s zone changed (' + why + '): the page takes ' + offsetText(Fmt.offsetAt(Date.now())) +
            ' from UTC now, ' + offsetText(before) + ' before');
        }
      } else {
        warn('the host\'s zone table is not usable; ' +
          (why === null || !Fmt.zoneSpan() ? 'the web engine\'s own zone rules stand in' : 'the table in use stays'));
      }
      return App.checkTimeZone(answer);
    }, function (e) {
      warn('the system\'s time zone could not be read (' + App.errorText(e) + '); ' +
        (Fmt.zoneSpan() ? 'the table in use stays' : 'the web engine\'s own zone rules stand in'));
      return false;
    }).then(function (agreed) {
      zoneAsked = null;
      zoneTaking = true;
      try {
        App.tick();
      } finally {
        zoneTaking = false;
      }
      return agreed;
    });
    return zoneAsked;
  }

  /*
   * The first question, at the page's start. Without the host there is nothing to ask (null,
   * at once), and the web engine's own zone rules stand in, as they do when the host cannot
   * answer. Start-up awaits it before anything shows or stores a local day; the clock's first
   * tick, made meanwhile in the hidden shell, is read again in the machine's zone as a first
   * tick, not as a change of day.
   */
  App.loadTimeZone = function loadTimeZone() {
    if (!App.hasNativeBridge()) return null;
    zoneStarted = true;
    return askZone(null);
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
    if (clockTimer === null) {
      clockTimer = setInterval(App.tick, 15000);
      clockGap = Date.now() - monotonic();
      setInterval(watchClock, CLOCK_WATCH_MS);
    }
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

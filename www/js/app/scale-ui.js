/*
 * Scale connection control on the receiving screen: the device's stored scale settings, the
 * status line and the connect button, connecting (silently at start), and the rule by which
 * the scale client's readings fill the weight.
 *
 * Invariant: the settings are read from storage at every use (nothing is cached), so a saved
 * change applies at once; only one connect runs at a time (`scaleBusy`). Texts from the scale
 * and the host reach the page as text, never as markup. A weight the scale gave stays only while
 * the scale stands behind it: a fault or a refused reading, a lost connection and a stop take it
 * off the entry (a typed weight stays), and the source tag follows the connection.
 */
// owns: App.SCALE_STORE App.SCALE_DEFAULTS App.loadScaleSettings App.setScaleStatus App.refreshScaleButton
// owns: App.connectScale App.setWeightFromScale App.clearScaleWeight
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const el = App.el;
  const S = App.declareState('scale-ui', {
    // true while a connect started here is under way
    scaleBusy: false,
  });

  App.SCALE_STORE = 'vosk-receive-scale-settings-v1';
  App.SCALE_DEFAULTS = Object.freeze({
    enabled: false,
    connection: 'serial',
    port: '',
    baud: '9600',
    data_bits: '8',
    parity: 'none',
    stop_bits: '1',
    host: '',
    tcp_port: '',
    unit: 'kg',
    decimals: '2',
    tare: '0',
    stable_only: true,
  });

  const DESKTOP_ONLY = 'الميزان متاح داخل تطبيق الديسكتوب فقط';
  const ENABLE_FIRST = 'فعّل الميزان واضبط منفذه من الإعدادات › الميزان';
  const STATUS_CLASSES = ['is-on', 'is-unstable', 'is-error'];
  const FAULT_TEXTS = {
    overload: 'الميزان يبلغ عن حمل زائد',
    underload: 'الميزان يبلغ عن حمل ناقص',
    error: 'الميزان يبلغ عن خطأ',
  };

  const UNIT_NAMES = { kg: 'كجم', g: 'جرام' };

  /* What the status line says of a reading that is not a weight. */
  function faultText(r) {
    if (r.fault === 'unit') {
      const set = App.loadScaleSettings().unit === 'g' ? 'g' : 'kg';
      return 'الميزان يرسل الوزن بوحدة ' + r.unit + ' والوحدة المضبوطة ' + UNIT_NAMES[set] + ' — لم يُؤخذ الوزن';
    }
    if (r.fault === 'limit') {
      return 'وزن الميزان ' + App.fmtQty(r.kg) + ' كجم أكبر من الحد ' +
        App.fmtQty(window.VoskReceiveFormat.LIMITS.weight) + ' كجم — لم يُؤخذ الوزن';
    }
    return Object.prototype.hasOwnProperty.call(FAULT_TEXTS, r.fault) ? FAULT_TEXTS[r.fault] : FAULT_TEXTS.error;
  }

  function client() {
    return window.VoskReceiveScale;
  }

  /* The stored settings laid over the defaults; the defaults when nothing readable is stored. */
  App.loadScaleSettings = function loadScaleSettings() {
    const out = Object.assign({}, App.SCALE_DEFAULTS);
    let stored = null;
    try {
      stored = JSON.parse(window.localStorage.getItem(App.SCALE_STORE));
    } catch (e) {
      stored = null;
    }
    if (stored && typeof stored === 'object' && !Array.isArray(stored)) Object.assign(out, stored);
    return out;
  };

  App.setScaleStatus = function setScaleStatus(text, cls) {
    const line = el('scaleStatus');
    if (!line) return;
    line.textContent = String(text);
    STATUS_CLASSES.forEach(function (c) { line.classList.remove(c); });
    if (cls) line.classList.add(cls);
  };

  App.refreshScaleButton = function refreshScaleButton() {
    const btn = el('scaleConnectBtn');
    if (!btn) return;
    const s = App.loadScaleSettings();
    const available = client().isAvailable();
    btn.disabled = S.scaleBusy || !available || !s.enabled;
    btn.textContent = client().isConnected() ? 'فصل الميزان' : 'اتصال بالميزان';
    btn.title = !available ? DESKTOP_ONLY : !s.enabled ? ENABLE_FIRST : '';
  };

  function failureText(e) {
    return e && typeof e.message === 'string' ? e.message : String(e);
  }

  // the connect under way while `scaleBusy`: a connect asked for meanwhile shares its outcome
  let connecting = null;

  /*
   * Connects with the stored settings. The promise always resolves, with how it ended:
   * {connected: true}, {connected: false, error}, {connected: false, superseded: true} when a stop
   * came before its answer (nothing of it shows), or, when nothing was tried, {skipped} with
   * "disabled" or "unavailable". Asked while a connect runs, it gives that connect's outcome; asked
   * after a stop took that connect's place, it connects anew once that one has ended.
   */
  App.connectScale = function connectScale(silent) {
    const s = App.loadScaleSettings();
    if (!s.enabled) return Promise.resolve({ skipped: 'disabled' });
    if (!client().isAvailable()) return Promise.resolve({ skipped: 'unavailable' });
    if (S.scaleBusy) {
      if (!client().lastStartSuperseded()) return connecting;
      return connecting.then(function () {
        return App.connectScale(silent);
      });
    }
    S.scaleBusy = true;
    App.refreshScaleButton();
    App.setScaleStatus('جاري الاتصال…');
    let started;
    try {
      started = Promise.resolve(client().start(s));
    } catch (e) {
      started = Promise.reject(e);
    }
    connecting = started
      .then(
        function () {
          App.setScaleStatus('متصل', 'is-on');
          return { connected: true };
        },
        function (e) {
          if (e && e.superseded) return { connected: false, superseded: true };
          App.setScaleStatus('فشل الاتصال', 'is-error');
          // the host's reason names the port or the address: kept in its own direction
          if (!silent) App.swalError('تعذّر الاتصال بالميزان', App.isolateLtr(failureText(e)));
          return { connected: false, error: failureText(e) };
        },
      )
      .catch(function (e) {
        if (window.console) console.error(e);
        return { connected: client().isConnected() };
      })
      .then(function (outcome) {
        S.scaleBusy = false;
        connecting = null;
        App.refreshScaleButton();
        App.setWeightSource(App.state.weightSource);
        return outcome;
      });
    return connecting;
  };

  /* A reading of the scale becomes the weight: the scale decides which readings count. */
  App.setWeightFromScale = function setWeightFromScale(text) {
    App.setWeight(text, 'scale');
  };

  /* The scale's weight goes when the scale no longer stands behind it; a typed weight stays. */
  App.clearScaleWeight = function clearScaleWeight() {
    if (App.state.weightSource !== 'scale' || App.state.values.weight === '0') return;
    App.setWeight('0');
  };

  function onConnectClick(ev) {
    ev.stopPropagation();
    if (client().isConnected()) {
      client()
        .stop()
        .then(function () {
          App.setScaleStatus('غير متصل');
          App.refreshScaleButton();
          App.clearScaleWeight();
          App.setWeightSource('manual');
        });
      return;
    }
    App.connectScale(false);
  }

  function onStatus(st) {
    if (!st.connected) {
      coveredKg = null;
      if (st.error) App.setScaleStatus('انقطع: ' + String(st.error), 'is-error');
      else App.setScaleStatus('غير متصل');
      // nothing stands behind the scale's weight any more; the tag goes with the connection
      App.clearScaleWeight();
      App.setWeightSource(App.state.weightSource);
    }
    App.refreshScaleButton();
  }

  // the weight that came while the screen was covered, and has not been taken back since
  let coveredKg = null;

  /* Every reading shows; only a stable-enough one, of a new load, fills the weight. What the scale
     reports instead of a weight, and a reading the terminal refuses, show and take the scale's
     weight off the entry. */
  function onReading(r) {
    const test = el('sclTestRaw');
    if (r.fault) {
      coveredKg = null;
      const text = faultText(r);
      if (test) test.textContent = r.raw + '  →  ' + text;
      App.setScaleStatus(text, 'is-error');
      App.clearScaleWeight();
      return;
    }
    if (test) test.textContent = r.raw + '  →  ' + String(r.kg) + ' كجم' + (r.stable ? ' (ثابت)' : ' (غير ثابت)');
    const s = App.loadScaleSettings();
    App.setScaleStatus(App.fmtQty(r.kg) + ' كجم' + (r.stable ? '' : ' …'), r.stable ? 'is-on' : 'is-unstable');
    if (s.stable_only !== false && !r.stable) {
      coveredKg = null;
      return;
    }
    const saved = App.state.lastSavedWeight;
    if (saved !== null && saved !== undefined) {
      if (r.kg === saved) return;
      App.clearLastSavedWeight();
    }
    // nothing reaches the receiving screen while a dialog or a page covers it; the last weight
    // that came meanwhile fills it once uncovered, as a scale that sends only a new load would
    // otherwise leave the weight of the load before beside its own status line
    if (App.state.isSaving) return;
    if (App.isScreenCovered()) {
      coveredKg = r.kg;
      return;
    }
    coveredKg = null;
    App.setWeightFromScale(String(r.kg));
  }

  function onUncovered() {
    if (coveredKg === null || App.state.isSaving || App.isScreenCovered() || !client().isConnected()) return;
    const kg = coveredKg;
    coveredKg = null;
    App.setWeightFromScale(String(kg));
  }

  App.provide('scale', {
    isConnected: function isConnected() {
      return client().isConnected();
    },
    refreshScaleButton: App.refreshScaleButton,
    connectScale: App.connectScale,
  });

  App.init('scale-ui', function initScaleUi() {
    client().onStatus(onStatus);
    client().onReading(onReading);
    App.on('screen-uncovered', onUncovered);
    // a dialog's container goes before the dialog has settled: it counts as closed from here
    App.on('dialog-closed', onUncovered);
    const btn = el('scaleConnectBtn');
    if (btn) btn.addEventListener('click', onConnectClick);
  });
})();

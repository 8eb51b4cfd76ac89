/*
 * Page controller — the scale tab of the settings page: the form of the device's scale
 * settings, its validation, Save (which restarts the connection), Reset, the serial port list
 * and the read test.
 *
 * Invariant: the form is filled from storage at every opening of the settings page and writes
 * storage only through Save and Reset, under the key of the connection control; a refused form
 * stores nothing. Port names from the host reach the page as text, never as markup.
 */
// owns: App.normalizeScalePort App.isScalePortName App.readScaleTcpPort App.readScaleTare
// owns: App.validateScaleSettings App.toggleScaleConnectionCards App.fillScaleForm App.readScaleForm
// owns: App.saveScaleTab App.resetScaleTab App.refreshScalePorts App.runScaleTest
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const M = App.settingsModel;
  const el = App.el;

  const T = Object.freeze({
    formTitle: 'إعدادات الميزان',
    badPort: 'اكتب اسم منفذ صحيح مثل /dev/ttyUSB0',
    windowsPort: function (name) {
      return '«' + name + '» اسم منفذ في ويندوز — على هذا الجهاز اكتب مسار المنفذ التسلسلي مثل /dev/ttyUSB0';
    },
    badTcp: 'اكتب عنوان IP ورقم المنفذ للميزان',
    badTare: 'وزن الفارغ لازم يكون رقم بالكيلوجرام مثل 0.5 — أو 0 لو مفيش فارغ',
    savedTitle: 'تم الحفظ',
    savedText: 'تم حفظ إعدادات الميزان على هذا الجهاز',
    resetTitle: 'تمت إعادة التعيين',
    resetText: 'رجعت إعدادات الميزان للافتراضي',
    portsTitle: 'المنافذ التسلسلية',
    portsFailTitle: 'المنافذ',
    noPorts: 'لا توجد منافذ على الجهاز — تأكد من توصيل كابل الميزان',
    testing: 'جاري الاتصال…',
    testConnected: 'متصل — في انتظار سطر من الميزان…',
    testFailed: 'فشل الاتصال',
    testDisabled: 'الميزان غير مفعّل',
    testDesktopOnly: 'الميزان متاح داخل تطبيق الديسكتوب فقط',
    testLost: 'انقطع',
    testStopped: 'غير متصل',
  });

  // The tab's markup: constant texts only.
  const FORM_HTML =
    '<div class="settings-card">' +
    '<h3>الميزان</h3>' +
    '<p class="hint">تُحفظ على هذا الجهاز فقط — بعد الحفظ اضغط «اتصال بالميزان» في شاشة الاستلام (يتصل تلقائياً عند الفتح لو مفعّل)</p>' +
    '<div class="settings-grid">' +
    '<label class="settings-check"><input id="sclEnabled" type="checkbox"> تفعيل الميزان على هذه المحطة</label>' +
    '<label class="settings-field">طريقة الاتصال<select id="sclConnection">' +
    '<option value="serial">المنفذ التسلسلي (سلك)</option><option value="tcp">شبكة (TCP/IP)</option></select></label>' +
    '</div></div>' +
    '<div id="sclSerialCard" class="settings-card">' +
    '<h3>المنفذ التسلسلي</h3>' +
    '<p class="hint">مسار المنفذ في النظام مثل <bdi dir="ltr">/dev/ttyUSB0</bdi> أو <bdi dir="ltr">/dev/ttyACM0</bdi> أو ' +
    '<bdi dir="ltr">/dev/serial/by-id/…</bdi> — اضغط ↻ لعرض المنافذ المتاحة</p>' +
    '<div class="settings-grid">' +
    '<label class="settings-field">مسار المنفذ<span class="scl-port-row">' +
    '<input id="sclPort" type="text" dir="ltr" list="sclPortList" placeholder="/dev/ttyUSB0" autocomplete="off" spellcheck="false">' +
    '<button id="sclPortsRefresh" class="mini-btn" type="button" title="المنافذ المتاحة على الجهاز">↻</button>' +
    '</span><datalist id="sclPortList"></datalist></label>' +
    '<label class="settings-field">سرعة الاتصال (Baud)<select id="sclBaud">' +
    ['2400', '4800', '9600', '19200', '38400', '115200'].map(function (v) { return '<option value="' + v + '">' + v + '</option>'; }).join('') +
    '</select></label>' +
    '<label class="settings-field">خانات البيانات<select id="sclDataBits"><option value="7">7</option><option value="8">8</option></select></label>' +
    '<label class="settings-field">التحقق (Parity)<select id="sclParity">' +
    '<option value="none">بدون</option><option value="even">زوجي</option><option value="odd">فردي</option></select></label>' +
    '<label class="settings-field">خانات الإيقاف<select id="sclStopBits"><option value="1">1</option><option value="2">2</option></select></label>' +
    '</div></div>' +
    '<div id="sclTcpCard" class="settings-card" hidden>' +
    '<h3>الشبكة</h3>' +
    '<div class="settings-grid">' +
    '<label class="settings-field">عنوان IP<input id="sclHost" type="text" dir="ltr" placeholder="192.168.1.50" autocomplete="off" spellcheck="false"></label>' +
    '<label class="settings-field">رقم المنفذ<input id="sclTcpPort" type="text" dir="ltr" inputmode="numeric" placeholder="4001" autocomplete="off"></label>' +
    '</div></div>' +
    '<div class="settings-card">' +
    '<h3>القراءة</h3>' +
    '<div class="settings-grid">' +
    '<label class="settings-field">وحدة الميزان<select id="sclUnit">' +
    '<option value="kg">كيلوجرام</option><option value="g">جرام (يُحوَّل لكجم)</option></select></label>' +
    '<label class="settings-field">عدد الخانات العشرية<select id="sclDecimals">' +
    '<option value="0">0</option><option value="1">1</option><option value="2">2</option><option value="3">3</option></select></label>' +
    '<label class="settings-field">وزن الفارغ يُخصم (كجم)<input id="sclTare" type="text" dir="ltr" inputmode="decimal" placeholder="0" autocomplete="off"></label>' +
    '<label class="settings-check"><input id="sclStableOnly" type="checkbox"> قبول الوزن الثابت فقط</label>' +
    '</div></div>' +
    '<div class="settings-card">' +
    '<h3>اختبار القراءة</h3>' +
    '<p class="hint">بعد الحفظ: اتصل وراقب آخر سطر وصل من الميزان</p>' +
    '<div id="sclTestRaw" class="settings-mono" dir="ltr">—</div>' +
    '<div class="settings-actions"><button id="sclTestBtn" class="secondary" type="button">اتصال واختبار</button></div>' +
    '</div>' +
    '<div class="settings-actions">' +
    '<button id="settingsScaleSave" class="primary" type="button">حفظ إعدادات الميزان</button>' +
    '<button id="settingsScaleReset" class="danger" type="button">إعادة الافتراضي</button>' +
    '</div>';

  function client() {
    return window.VoskReceiveScale;
  }

  function text(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  function orDefault(v, d) {
    return v === null || v === undefined || v === '' ? d : String(v);
  }

  // ---- the rules, free of the markup -----------------------------------------------------------

  /* A port as typed, trimmed; device paths and tty names keep their case, which the system's names depend on. */
  App.normalizeScalePort = function normalizeScalePort(raw) {
    return text(raw).trim();
  };

  /* A port the host can open: an absolute device path, or a bare tty name. */
  App.isScalePortName = function isScalePortName(port) {
    return /^\/\S+$/.test(port) || /^tty[A-Za-z0-9]+$/.test(port);
  };

  /* A port named the Windows way (COM5, \\.\COM12): no such device exists here, whatever its number. */
  function isWindowsPortName(port) {
    return /^(\\\\\.\\)?com\d+$/i.test(port);
  }

  /* The TCP port text: its leading ASCII integer when it is 1 to 65535, else "". */
  App.readScaleTcpPort = function readScaleTcpPort(raw) {
    const m = /^(\d+)/.exec(text(raw).trim());
    if (!m) return '';
    const n = parseInt(m[1], 10);
    return n >= 1 && n <= 65535 ? String(n) : '';
  };

  /*
   * The tare text in kilograms: Arabic-Indic digits and the Arabic decimal separator read as
   * numbers; blank or not above zero is "0", three decimals at most; null when the text is
   * not a number at all, so that it is refused rather than stored as no tare.
   */
  App.readScaleTare = function readScaleTare(raw) {
    const n = M.readTypedNumber(raw);
    if (n === '') return '0';
    if (!Number.isFinite(n)) return null;
    if (!(n > 0)) return '0';
    return String(Math.round(n * 1000) / 1000);
  };

  /* The refusal of the settings, as text ready for a right-to-left line; '' when they may be saved. */
  App.validateScaleSettings = function validateScaleSettings(d) {
    if (!d.enabled) return '';
    if (d.connection !== 'tcp') {
      const port = text(d.port);
      if (isWindowsPortName(port)) return App.isolateLtr(T.windowsPort(port));
      return App.isScalePortName(port) ? '' : App.isolateLtr(T.badPort);
    }
    if (!d.host || !d.tcp_port) return T.badTcp;
    return '';
  };

  // ---- the form ----------------------------------------------------------------------------------

  function setValue(id, v) {
    const e = el(id);
    if (e) e.value = v;
  }

  function value(id) {
    const e = el(id);
    return e ? e.value : '';
  }

  function setChecked(id, on) {
    const e = el(id);
    if (e) e.checked = !!on;
  }

  function checked(id) {
    const e = el(id);
    return !!(e && e.checked);
  }

  App.toggleScaleConnectionCards = function toggleScaleConnectionCards() {
    const tcp = value('sclConnection') === 'tcp';
    const serial = el('sclSerialCard');
    const net = el('sclTcpCard');
    if (serial) serial.hidden = tcp;
    if (net) net.hidden = !tcp;
  };

  App.fillScaleForm = function fillScaleForm(d) {
    const s = d || {};
    setChecked('sclEnabled', s.enabled === true);
    setValue('sclConnection', s.connection === 'tcp' ? 'tcp' : 'serial');
    setValue('sclPort', text(s.port));
    setValue('sclBaud', orDefault(s.baud, '9600'));
    setValue('sclDataBits', orDefault(s.data_bits, '8'));
    setValue('sclParity', orDefault(s.parity, 'none'));
    setValue('sclStopBits', orDefault(s.stop_bits, '1'));
    setValue('sclHost', text(s.host));
    setValue('sclTcpPort', text(s.tcp_port));
    setValue('sclUnit', s.unit === 'g' ? 'g' : 'kg');
    setValue('sclDecimals', s.decimals === null || s.decimals === undefined ? '2' : String(s.decimals));
    setValue('sclTare', orDefault(s.tare, '0'));
    setChecked('sclStableOnly', s.stable_only !== false);
    App.toggleScaleConnectionCards();
  };

  /* The settings the form shows, normalised; `tare` is null when its text is not a number. */
  App.readScaleForm = function readScaleForm() {
    return {
      enabled: checked('sclEnabled'),
      connection: value('sclConnection') === 'tcp' ? 'tcp' : 'serial',
      port: App.normalizeScalePort(value('sclPort')),
      baud: value('sclBaud'),
      data_bits: value('sclDataBits'),
      parity: value('sclParity'),
      stop_bits: value('sclStopBits'),
      host: value('sclHost').trim(),
      tcp_port: App.readScaleTcpPort(value('sclTcpPort')),
      unit: value('sclUnit'),
      decimals: value('sclDecimals'),
      tare: App.readScaleTare(value('sclTare')),
      stable_only: checked('sclStableOnly'),
    };
  };

  function store(d) {
    try {
      window.localStorage.setItem(App.SCALE_STORE, JSON.stringify(d));
      return true;
    } catch (e) {
      App.swalError(T.formTitle, App.errorText(e) || App.STORAGE_FULL_TEXT);
      return false;
    }
  }

  // ---- the actions ---------------------------------------------------------------------------------

  /* Gives the stop-and-reconnect under way (null when nothing was stored). */
  App.saveScaleTab = function saveScaleTab() {
    const d = App.readScaleForm();
    const msg = d.tare === null ? T.badTare : App.validateScaleSettings(d);
    if (msg) {
      App.swalError(T.formTitle, msg);
      return null;
    }
    if (!store(d)) return null;
    App.fillScaleForm(d);
    const reconnect = client().isConnected() || d.enabled;
    const restarted = client()
      .stop()
      .then(function () {
        App.setScaleStatus('غير متصل');
        App.refreshScaleButton();
        if (reconnect) return App.connectScale(true);
        return undefined;
      })
      .catch(function (e) {
        if (window.console) console.error(e);
      });
    App.swalSuccess(T.savedTitle, T.savedText);
    return restarted;
  };

  App.resetScaleTab = function resetScaleTab() {
    const d = Object.assign({}, App.SCALE_DEFAULTS);
    if (!store(d)) return false;
    App.fillScaleForm(d);
    App.swalSuccess(T.resetTitle, T.resetText);
    return true;
  };

  function failureText(e) {
    return e && typeof e.message === 'string' ? e.message : text(e);
  }

  App.refreshScalePorts = function refreshScalePorts() {
    let asked;
    try {
      asked = Promise.resolve(client().listPorts());
    } catch (e) {
      asked = Promise.reject(e);
    }
    return asked.then(
      function (list) {
        const names = (Array.isArray(list) ? list : []).map(text);
        const dl = el('sclPortList');
        if (dl) {
          dl.textContent = '';
          names.forEach(function (n) {
            const o = document.createElement('option');
            o.value = n;
            dl.appendChild(o);
          });
        }
        // each name isolated: a device path keeps its own direction inside the Arabic dialog
        const body = names.length
          ? names.map(function (n) { return '<bdi dir="ltr">' + App.escHtml(n) + '</bdi>'; }).join(' · ')
          : App.escHtml(T.noPorts);
        return App.swalInfo(T.portsTitle, '', body);
      },
      function (e) {
        return App.swalError(T.portsFailTitle, App.isolateLtr(failureText(e)));
      },
    );
  };

  // ---- the read test ----------------------------------------------------------------------------

  /*
   * The test line is the scale's own left-to-right line; a text of ours on it is an Arabic
   * sentence, set in a right-to-left isolate of its own with its left-to-right parts isolated.
   */
  function setTestLine(t) {
    const line = el('sclTestRaw');
    if (!line) return;
    const box = document.createElement('bdi');
    box.setAttribute('dir', 'rtl');
    box.textContent = App.isolateLtr(t);
    line.textContent = '';
    line.appendChild(box);
  }

  function testLineShows(t) {
    const line = el('sclTestRaw');
    return !!line && line.textContent === t;
  }

  /* What the test line says once a connect has ended; null to leave it to the scale's lines. */
  function testOutcomeText(outcome) {
    const o = outcome || {};
    if (o.skipped === 'disabled') return T.testDisabled;
    if (o.skipped === 'unavailable') return T.testDesktopOnly;
    if (o.connected) return testLineShows(T.testing) ? T.testConnected : null;
    return o.error ? T.testFailed + ': ' + o.error : T.testFailed;
  }

  /*
   * Connects with the stored settings, not the form's, and ends on the test line with how that
   * went: connected (then each line the scale sends takes its place), the failure, or why
   * nothing was tried; a connection that ends before its first line says so there too.
   */
  App.runScaleTest = function runScaleTest() {
    setTestLine(T.testing);
    const stopped = client().isConnected() ? client().stop() : Promise.resolve();
    // a connect that a stop took the place of (Save meanwhile) is followed by the one after it
    const connect = function () {
      return App.connectScale(false).then(function (outcome) {
        return outcome && outcome.superseded ? connect() : outcome;
      });
    };
    return stopped
      .then(connect)
      .then(function (outcome) {
        const t = testOutcomeText(outcome);
        if (t !== null) setTestLine(t);
      })
      .catch(function (e) {
        if (window.console) console.error(e);
        setTestLine(T.testFailed + ': ' + failureText(e));
      });
  };

  function onScaleStatus(st) {
    if (st.connected || !testLineShows(T.testConnected)) return;
    setTestLine(st.error ? T.testLost + ': ' + String(st.error) : T.testStopped);
  }

  App.init('settings-scale', function initScaleTab() {
    const panel = el('settingsTabScale');
    if (!panel) return;
    panel.innerHTML = FORM_HTML;
    const btn = document.querySelector('[data-settings-tab="scale"]');
    if (btn) btn.hidden = false;
    App.listen('settingsScaleSave', 'click', function () { App.saveScaleTab(); });
    App.listen('settingsScaleReset', 'click', function () { App.resetScaleTab(); });
    App.listen('sclPortsRefresh', 'click', function (ev) {
      ev.preventDefault();
      App.refreshScalePorts();
    });
    App.listen('sclTestBtn', 'click', function () { App.runScaleTest(); });
    client().onStatus(onScaleStatus);
    const conn = el('sclConnection');
    if (conn) conn.addEventListener('change', function () { App.toggleScaleConnectionCards(); });
    App.on('settings-opened', function () { App.fillScaleForm(App.loadScaleSettings()); });
  });
})();

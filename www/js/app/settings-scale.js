/*
 * Page controller — the scale tab of the settings page: the form of the device's scale
 * settings, its validation, Save (which restarts the connection), Reset, the serial port list
 * and the read test.
 *
 * Invariant: the form is filled from storage at every opening of the settings page and writes
 * storage only through Save and Reset, under the key of the connection control; a refused form
 * stores nothing. Port names from the host reach the page as text, never as markup.
 */
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const M = App.settingsModel;
  const el = App.el;

  const T = Object.freeze({
    formTitle: 'إعدادات الميزان',
    badPort: 'اكتب اسم منفذ صحيح مثل /dev/ttyUSB0',
    badTcp: 'اكتب عنوان IP ورقم المنفذ للميزان',
    badTare: 'وزن الفارغ لازم يكون رقم بالكيلوجرام مثل 0.5 — أو 0 لو مفيش فارغ',
    savedTitle: 'تم الحفظ',
    savedText: 'تم حفظ إعدادات الميزان على هذا الجهاز',
    resetTitle: 'تمت إعادة التعيين',
    resetText: 'رجعت إعدادات الميزان للافتراضي',
    portsTitle: 'منافذ COM',
    portsFailTitle: 'المنافذ',
    noPorts: 'لا توجد منافذ على الجهاز — تأكد من توصيل كابل الميزان',
    testing: 'جاري الاتصال…',
  });

  // The tab's markup: constant texts only.
  const FORM_HTML =
    '<div class="settings-card">' +
    '<h3>الميزان</h3>' +
    '<p class="hint">تُحفظ على هذا الجهاز فقط — بعد الحفظ اضغط «اتصال بالميزان» في شاشة الاستلام (يتصل تلقائياً عند الفتح لو مفعّل)</p>' +
    '<div class="settings-grid">' +
    '<label class="settings-check"><input id="sclEnabled" type="checkbox"> تفعيل الميزان على هذه المحطة</label>' +
    '<label class="settings-field">طريقة الاتصال<select id="sclConnection">' +
    '<option value="serial">منفذ COM (سلك)</option><option value="tcp">شبكة (TCP/IP)</option></select></label>' +
    '</div></div>' +
    '<div id="sclSerialCard" class="settings-card">' +
    '<h3>منفذ COM</h3>' +
    '<p class="hint">اسم الجهاز في النظام مثل /dev/ttyUSB0 أو /dev/ttyACM0 أو /dev/serial/by-id/… — اضغط ↻ لعرض المنافذ المتاحة</p>' +
    '<div class="settings-grid">' +
    '<label class="settings-field">رقم المنفذ<span class="scl-port-row">' +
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

  /*
   * A port as typed, trimmed: only a Windows-style name (com5) is upper-cased; device paths
   * and tty names keep their case, which the system's names depend on.
   */
  App.normalizeScalePort = function normalizeScalePort(raw) {
    const t = text(raw).trim();
    return /^com\d+$/i.test(t) ? t.toUpperCase() : t;
  };

  /* A port the host can open: COM1..COM999, an absolute device path, or a bare tty name. */
  App.isScalePortName = function isScalePortName(port) {
    return /^COM\d{1,3}$/.test(port) || /^\/\S+$/.test(port) || /^tty[A-Za-z0-9]+$/.test(port);
  };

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

  App.validateScaleSettings = function validateScaleSettings(d) {
    if (!d.enabled) return '';
    if (d.connection !== 'tcp') return App.isScalePortName(text(d.port)) ? '' : T.badPort;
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
        const body = names.length ? names.map(App.escHtml).join(' · ') : App.escHtml(T.noPorts);
        return App.swalInfo(T.portsTitle, '', body);
      },
      function (e) {
        return App.swalError(T.portsFailTitle, failureText(e));
      },
    );
  };

  /* Connects with the stored settings, not the form's; the test line shows what arrives. */
  App.runScaleTest = function runScaleTest() {
    const line = el('sclTestRaw');
    if (line) line.textContent = T.testing;
    const stopped = client().isConnected() ? client().stop() : Promise.resolve();
    return stopped
      .then(function () { return App.connectScale(false); })
      .catch(function (e) {
        if (window.console) console.error(e);
      });
  };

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
    const conn = el('sclConnection');
    if (conn) conn.addEventListener('change', function () { App.toggleScaleConnectionCards(); });
    App.on('settings-opened', function () { App.fillScaleForm(App.loadScaleSettings()); });
  });
})();

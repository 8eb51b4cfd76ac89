/*
 * VoskReceiveScale — the page's scale client. It starts and stops the host's scale connection,
 * lists the serial ports, turns each "scale-reading" into kilograms (unit, tare, decimals) with
 * a stability verdict, and keeps the page's one view of whether the scale is connected. A reading
 * whose line says the scale is overloaded, underloaded or failing carries `fault` ("overload",
 * "underload", "error") and is never a weight; so is one in a unit the terminal does not weigh in
 * (`fault` "unit", with the line's `unit`) and one above the largest weight the terminal takes
 * (`fault` "limit", with its `kg`). A line that names kilograms or grams is read in that unit,
 * whatever unit is set: the set one counts for lines that name none.
 *
 * Invariant: weights are converted in decimal arithmetic on the digits the scale printed, so a
 * reading rounds as its decimal value does (12.345 kg at two decimals is 12.35), never by the
 * binary residue of a float. Nothing here touches storage; the settings come from the caller.
 * A start's answer counts only while no stop or newer start came after it: a superseded start
 * rejects with `superseded` set and changes nothing, whatever the host answered; and the host gets
 * the calls in the order they were made.
 */
(function () {
  'use strict';

  const Host = window.VoskReceiveHost;
  const STABLE_SAMPLES = 3;
  const WEIGHED_UNITS = Object.freeze({ kg: true, g: true });
  const DESKTOP_ONLY = 'الميزان متاح داخل تطبيق الديسكتوب فقط';
  const SUPERSEDED = 'أُلغي الاتصال بالميزان قبل أن يتم';

  let connected = false;
  let cfg = null;
  let recent = [];
  let listenersReady = null;
  // bumped by every start and stop; `lastStart` is the ticket the last start took
  let ticket = 0;
  let lastStart = 0;
  // while a start waits for its listeners, settles once its call has gone to the host (or never will)
  let startSending = null;
  const readingHandlers = [];
  const statusHandlers = [];

  // The host bridge counts only when both halves are there.
  function bridge() {
    const invoke = Host.invoke();
    const listen = Host.listen();
    return invoke && listen ? { invoke: invoke, listen: listen } : null;
  }

  function isAvailable() {
    return bridge() !== null;
  }

  function isConnected() {
    return connected;
  }

  // A stop or a newer start came after the last start (its answer, if still to come, counts for nothing).
  function lastStartSuperseded() {
    return lastStart !== 0 && lastStart !== ticket;
  }

  function superseded() {
    const e = new Error(SUPERSEDED);
    e.superseded = true;
    return e;
  }

  // The leading base-10 integer of a setting's text, or null: "19200" → 19200, "9.5" → 9, "" → null.
  function leadingInt(v) {
    const m = /^\s*([+-]?\d+)/.exec(v === undefined || v === null ? '' : String(v));
    return m ? parseInt(m[1], 10) : null;
  }

  function present(v) {
    return v !== undefined && v !== null && v !== '';
  }

  // The "config" argument of "scale_start": all eight keys, always, in this order.
  function scaleConfig(s) {
    return {
      connection: s.connection === 'tcp' ? 'tcp' : 'serial',
      port: present(s.port) ? String(s.port) : null,
      baud: leadingInt(s.baud) || 9600,
      data_bits: leadingInt(s.data_bits) || 8,
      parity: present(s.parity) ? String(s.parity) : 'none',
      stop_bits: leadingInt(s.stop_bits) || 1,
      host: present(s.host) ? String(s.host) : null,
      tcp_port: leadingInt(s.tcp_port) || null,
    };
  }

  // ---- decimal arithmetic: a value is { m: BigInt, e: exponent } meaning m × 10^-e -------------

  function decimalFromText(text) {
    const m = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/.exec(text);
    if (!m || (m[2] + (m[3] || '')) === '') return null;
    const frac = m[3] || '';
    let mant = BigInt((m[2] || '0') + frac);
    let exp = frac.length - (m[4] ? parseInt(m[4], 10) : 0);
    if (m[1] === '-') mant = -mant;
    if (exp < 0) {
      mant *= 10n ** BigInt(-exp);
      exp = 0;
    }
    return { m: mant, e: exp };
  }

  // A number as the shortest decimal text that reads back as it (the digits the scale sent).
  function decimalFromNumber(n) {
    return decimalFromText(String(n)) || { m: 0n, e: 0 };
  }

  function align(a, b) {
    const e = Math.max(a.e, b.e);
    return [a.m * 10n ** BigInt(e - a.e), b.m * 10n ** BigInt(e - b.e), e];
  }

  // Non-negative value rounded half up to `dec` decimals, as a Number.
  function roundHalfUp(d, dec) {
    let m = d.m;
    if (d.e > dec) {
      const div = 10n ** BigInt(d.e - dec);
      const r = m % div;
      m = m / div + (2n * r >= div ? 1n : 0n);
    } else {
      m *= 10n ** BigInt(dec - d.e);
    }
    return Number(m.toString() + 'e-' + dec) + 0;
  }

  // The leading decimal number of the tare text, 0 when it has none ("0.5kg" → 0.5).
  function tareOf(v) {
    const m = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)/.exec(v === undefined || v === null ? '' : String(v));
    return (m && decimalFromText(m[1])) || { m: 0n, e: 0 };
  }

  /* The unit a reading is in: the line's own kilograms or grams, else the unit set. */
  function readingUnit(lineUnit) {
    if (lineUnit === 'kg' || lineUnit === 'g') return lineUnit;
    return cfg && cfg.unit === 'g' ? 'g' : 'kg';
  }

  function toKg(weight, lineUnit) {
    const w = Number(weight);
    if (weight === null || weight === undefined || !Number.isFinite(w)) return 0;
    const c = cfg || {};
    let d = decimalFromNumber(w);
    if (readingUnit(lineUnit) === 'g') d = { m: d.m, e: d.e + 3 };
    const [wm, tm, e] = align(d, tareOf(c.tare));
    const net = wm - tm;
    if (net <= 0n) return 0;
    const dec = Math.min(3, Math.max(0, leadingInt(c.decimals) || 0));
    return roundHalfUp({ m: net, e: e }, dec);
  }

  // The scale's own mark wins; without one, the last STABLE_SAMPLES readings must agree exactly.
  // A reading with `repeats` stands for lines the host never sent (they came faster than the page
  // takes them): the last `repeats` lines, this one included, read the same, and nothing older
  // counts any more.
  function isStable(kg, flag, repeats) {
    if (Number.isInteger(repeats) && repeats >= 1) {
      recent = new Array(Math.min(repeats, STABLE_SAMPLES)).fill(kg);
    } else {
      recent.push(kg);
      if (recent.length > STABLE_SAMPLES) recent.shift();
    }
    if (flag === true || flag === false) return flag;
    return recent.length === STABLE_SAMPLES && recent.every(function (v) { return v === recent[0]; });
  }

  function callAll(handlers, value) {
    handlers.slice().forEach(function (fn) {
      try {
        fn(value);
      } catch (e) {
        /* one handler's fault does not stop the others */
      }
    });
  }

  function notifyStatus(isOn, error) {
    callAll(statusHandlers, { connected: isOn, error: error });
  }

  function onReadingEvent(ev) {
    const p = (ev && ev.payload) || {};
    const raw = present(p.raw) ? String(p.raw) : '';
    if (present(p.fault)) {
      // The scale reports an overload, an underload or an error: no weight, and the run of equal
      // readings starts again after it.
      recent = [];
      callAll(readingHandlers, { kg: 0, stable: false, raw: raw, fault: String(p.fault) });
      return;
    }
    const unit = present(p.unit) ? String(p.unit) : '';
    if (unit && !WEIGHED_UNITS[unit]) {
      recent = [];
      callAll(readingHandlers, { kg: 0, stable: false, raw: raw, fault: 'unit', unit: unit });
      return;
    }
    const kg = toKg(p.weight, unit);
    if (kg > window.VoskReceiveFormat.LIMITS.weight) {
      recent = [];
      callAll(readingHandlers, { kg: kg, stable: false, raw: raw, fault: 'limit' });
      return;
    }
    const stable = isStable(kg, p.stable, p.repeats);
    callAll(readingHandlers, { kg: kg, stable: stable, raw: raw });
  }

  function onStatusEvent(ev) {
    const p = (ev && ev.payload) || {};
    connected = !!p.connected;
    notifyStatus(connected, present(p.error) ? p.error : null);
  }

  // Both subscriptions are made once for the page's life; their joint outcome is shared, failed or not.
  function ensureListeners() {
    const b = bridge();
    if (!b) return Promise.resolve();
    if (listenersReady) return listenersReady;
    listenersReady = Promise.all([b.listen('scale-reading', onReadingEvent), b.listen('scale-status', onStatusEvent)]);
    listenersReady.catch(function () {});
    return listenersReady;
  }

  function start(settings) {
    const b = bridge();
    if (!b) return Promise.reject(new Error(DESKTOP_ONLY));
    cfg = Object.assign({}, settings || {});
    recent = [];
    const config = scaleConfig(cfg);
    const mine = ++ticket;
    lastStart = mine;
    const ready = ensureListeners();
    const answered = ready.then(function () {
      return b.invoke('scale_start', { config: config });
    });
    // registered after the call above, so it settles once that call is made
    const sending = ready.then(
      function () {},
      function () {},
    );
    startSending = sending;
    sending.then(function () {
      if (startSending === sending) startSending = null;
    });
    return answered.then(
      function () {
        if (mine !== ticket) throw superseded();
        connected = true;
        notifyStatus(true, null);
      },
      function (e) {
        if (mine !== ticket) throw superseded();
        throw e;
      },
    );
  }

  function stop() {
    connected = false;
    recent = [];
    ticket += 1;
    const b = bridge();
    if (!b) return Promise.resolve();
    // after a start still on its way to the host, so that the stop wins over it there too
    const send = function () {
      return b.invoke('scale_stop');
    };
    let call;
    try {
      call = startSending ? startSending.then(send) : Promise.resolve(send());
    } catch (e) {
      call = Promise.resolve();
    }
    return call.then(function () {}, function () {}).then(function () {
      notifyStatus(false, null);
    });
  }

  function listPorts() {
    const b = bridge();
    if (!b) return Promise.resolve([]);
    return b.invoke('scale_list_ports').then(function (list) {
      return Array.isArray(list) ? list : [];
    });
  }

  function onReading(fn) {
    if (typeof fn === 'function') readingHandlers.push(fn);
  }

  function onStatus(fn) {
    if (typeof fn === 'function') statusHandlers.push(fn);
  }

  window.VoskReceiveScale = {
    STABLE_SAMPLES: STABLE_SAMPLES,
    isAvailable: isAvailable,
    isConnected: isConnected,
    lastStartSuperseded: lastStartSuperseded,
    start: start,
    stop: stop,
    listPorts: listPorts,
    onReading: onReading,
    onStatus: onStatus,
  };
})();

/*
 * VoskReceiveFormat — money values, local days and the page's texts of them: money arithmetic
 * in whole cents, the money format, the device's local calendar day and its date and time
 * texts, HTML escaping, the left-to-right run a value prints in, and the reading of typed
 * number and money text.
 *
 * Invariants: every money value this module gives is a whole number of cents (a number with
 * at most two decimals, never -0), so sums and balances carry no float residue into storage
 * or print; the money format writes exactly the cents `round` keeps, and a value that comes to
 * zero as "0.00", never "-0.00"; typed money is taken at the cents of its decimal text, so
 * "1.005" is 1.01 whatever its binary value; the local day and the date and time texts are
 * made here only, from the machine's own zone data (see `useZone`), so the screen and the paper
 * never disagree on them nor with the system's clock. The screen, the receipt, the shift report
 * and the statement all format and escape through these functions. The module's one state is
 * the zone table the page takes from the host; it touches nothing when it loads.
 */
(function (window) {
  'use strict';

  function finiteOr0(v) {
    var n = Number(v);
    return isFinite(n) ? n : 0;
  }

  // ---------------------------------------------------------------- money arithmetic

  /*
   * A money value as whole cents: ×100, halves up (towards +infinity), on the 64-bit value as
   * it is held — the rounding every saved amount already has (0.49 × 17.5 is held as 8.57499…
   * and gives 857). Not a number, or not finite, counts as 0; the result is never -0.
   */
  function cents(v) {
    return Math.round(finiteOr0(v) * 100) + 0;
  }

  /* Whole cents back to money; -0 comes back as 0. */
  function fromCents(c) {
    return finiteOr0(Math.round(Number(c))) / 100 + 0;
  }

  /* A value rounded to money (two decimals, halves up). */
  function round(v) {
    return fromCents(cents(v));
  }

  /* The sum of a list of money values, each taken at its whole cents. */
  function sum(values) {
    var c = 0;
    (Array.isArray(values) ? values : []).forEach(function (v) { c += cents(v); });
    return fromCents(c);
  }

  /* a + b in whole cents. */
  function add(a, b) {
    return fromCents(cents(a) + cents(b));
  }

  /*
   * a − b in whole cents. The cents of b are taken before its sign changes, so a payout counts
   * the same here as in a sum of payouts (halves up would round −0.125 to −0.12, not −0.13).
   */
  function sub(a, b) {
    return fromCents(cents(a) - cents(b));
  }

  // ---------------------------------------------------------------- texts

  var moneyFmt = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

  /*
   * Money text: en-US digit grouping and exactly two decimals, of the cents `round` keeps, so
   * what is shown is what is stored and summed (8.575, held as 8.57499…, gives "8.57";
   * -1234.567 gives "-1,234.57"); not a number counts as 0, and whatever comes to zero is "0.00".
   */
  function money(v) {
    return moneyFmt.format(round(v));
  }

  /*
   * Markup that lays a value out as a left-to-right run of its own, isolated from the text
   * around it: in a right-to-left line a minus sign, a date's dashes or a number after Arabic
   * letters would otherwise be reordered ("-0.10" read as "0.10-", "2026-11-18" as
   * "18-11-2026"). The element, not the isolate control characters, because the engine lays
   * the element out as an isolate on screen and on paper alike.
   */
  function ltr(html) {
    return '<bdi dir="ltr">' + html + '</bdi>';
  }

  // ---------------------------------------------------------------- local days and times

  /*
   * The local clock is the machine's: the offsets from UTC that the host reads from the system's
   * zone data (the data `date` and the C library use, kept current by the system's updates) and
   * hands the page (`useZone`: at start, and again whenever the clock leaves its span, jumps or
   * passes midnight). Every local field below is taken from the moment moved by
   * that offset and read in UTC, and every text is formatted in UTC, so the web engine's own copy
   * of the zone rules, fixed when it was built, never decides a local day or time. Without a
   * table from the host (a page outside the terminal, or a host that could not give one) the
   * engine's own rules stand in.
   */
  var zone = null; // {at: [ms…], offset: [ms…], from: ms, to: ms} while the host's table is in use
  var DAY_MS = 86400000;

  /*
   * Takes the host's zone table ({changes: [{at, offset}…], to}: moments in ms, offsets in
   * seconds east of UTC, the first change at the start of the span it covers, `to` its end);
   * true when taken. A table that is not well formed leaves the rules in use as they are.
   */
  function readZone(table) {
    var changes = table && Array.isArray(table.changes) ? table.changes : null;
    if (!changes || !changes.length) return null;
    var at = [];
    var offset = [];
    for (var i = 0; i < changes.length; i++) {
      var c = changes[i];
      var t = c ? Number(c.at) : NaN;
      var o = c ? Number(c.offset) : NaN;
      if (!isFinite(t) || !isFinite(o) || Math.abs(o) > 86400 || (i > 0 && t <= at[i - 1])) return null;
      at.push(t);
      offset.push(o * 1000);
    }
    var to = Number(table.to);
    if (!isFinite(to) || to < at[at.length - 1]) to = at[at.length - 1];
    return { at: at, offset: offset, from: at[0], to: to };
  }

  function useZone(table) {
    var read = readZone(table);
    if (!read) return false;
    zone = read;
    return true;
  }

  /* The span the host's table covers ({from, to} in ms), null while the engine's rules stand in. */
  function zoneSpan() {
    return zone ? { from: zone.from, to: zone.to } : null;
  }

  /*
   * Whether a table of the host's gives the offsets of the one in use wherever both reach: false
   * when the machine's zone (or its data) has changed since. A table that is not well formed, or
   * none in use, is not the same.
   */
  function sameZone(table) {
    var read = readZone(table);
    if (!read || !zone) return false;
    var from = Math.max(read.from, zone.from);
    var to = Math.min(read.to, zone.to);
    var tables = [read, zone];
    for (var k = 0; k < 2; k++) {
      var t = tables[k];
      for (var i = 0; i < t.at.length; i++) {
        var at = Math.max(t.at[i], from);
        if (at > to) break;
        if (offsetIn(read, at) !== offsetIn(zone, at)) return false;
      }
    }
    return true;
  }

  function offsetIn(z, ms) {
    var at = z.at;
    var lo = 0;
    var hi = at.length - 1;
    if (ms < at[0]) return z.offset[0];
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (at[mid] <= ms) lo = mid;
      else hi = mid - 1;
    }
    return z.offset[lo];
  }

  /*
   * The offset of the local clock from UTC at a moment, in ms. Before the table's first change
   * the first offset holds, after its last the last one.
   */
  function offsetAt(ms) {
    if (!zone) return -new Date(ms).getTimezoneOffset() * 60000;
    return offsetIn(zone, ms);
  }

  /*
   * The moment at which the local clock shows the wall time `wall` (the local fields written as
   * if they were UTC, in ms). A time the clock shows twice (the hour repeated when clocks go
   * back) is its first showing; a time it skips (the hour lost when clocks go forward) is taken
   * with the offset before the change, so it lands that much after the change (local midnight
   * that becomes 01:00 is the change itself) — as the engine's own local dates resolve them.
   */
  function wallToMs(wall) {
    if (!zone) {
      var w = new Date(wall);
      return new Date(w.getUTCFullYear(), w.getUTCMonth(), w.getUTCDate(), w.getUTCHours(), w.getUTCMinutes(),
        w.getUTCSeconds(), w.getUTCMilliseconds()).getTime();
    }
    // the offsets in force within two days either side: at most one change there in any zone
    var before = offsetAt(wall - 2 * DAY_MS);
    var after = offsetAt(wall + 2 * DAY_MS);
    var first = wall - before;
    if (offsetAt(first) === before) return first;
    var second = wall - after;
    if (offsetAt(second) === after) return second;
    return first; // skipped: the offset before the change
  }

  /* A moment's local fields, read with the UTC getters of the Date this gives. */
  function local(ms) {
    return new Date(ms + offsetAt(ms));
  }

  function two(n) {
    return (n < 10 ? '0' : '') + n;
  }

  /* The moment of a date or time value (a Date, a time text, ms) in ms, NaN for none. */
  function msOf(t) {
    if (t === null || t === undefined || t === '') return NaN;
    return new Date(t).getTime();
  }

  /* YYYY-MM-DD of the device's local calendar (never the UTC date) for a date or time value. */
  function localDay(t) {
    var ms = msOf(t === undefined ? Date.now() : t);
    if (isNaN(ms)) return '';
    var d = local(ms);
    return d.getUTCFullYear() + '-' + two(d.getUTCMonth() + 1) + '-' + two(d.getUTCDate());
  }

  /*
   * The local midnight `offset` calendar days from the day of `now` (default the present), in
   * ms: calendar days, so a daylight-saving change never moves it off midnight, and a midnight
   * the clock skips is the first moment of that day.
   */
  function dayStart(offset, now) {
    var ms = msOf(now === undefined ? Date.now() : now);
    if (isNaN(ms)) ms = Date.now();
    var d = local(ms);
    return wallToMs(Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate() + (Number(offset) || 0)));
  }

  /*
   * The moment at which the local clock shows a day and time (month 1–12; fields beyond their
   * range carry over, as in Date.UTC: day 32 of January is 1 February).
   */
  function localMoment(y, m, d, h, min, s) {
    return wallToMs(Date.UTC(y, m - 1, d, h || 0, min || 0, s || 0));
  }

  /* {y, m, d} of a real calendar day written YYYY-MM-DD, else null. */
  function parseDay(t) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(t === null || t === undefined ? '' : String(t));
    if (!m) return null;
    var y = Number(m[1]);
    var mo = Number(m[2]);
    var d = Number(m[3]);
    var probe = new Date(Date.UTC(y, mo - 1, d));
    if (probe.getUTCFullYear() !== y || probe.getUTCMonth() !== mo - 1 || probe.getUTCDate() !== d) return null;
    return { y: y, m: mo, d: d };
  }

  var DASH = '—';

  // The texts of a moment's local fields: formatted in UTC from the moved moment (see `local`),
  // each format made at its first use.
  var FORMATS = {
    time: { hour: '2-digit', minute: '2-digit' },
    date: { year: 'numeric', month: '2-digit', day: '2-digit' },
    shortDate: { month: '2-digit', day: '2-digit' },
    longDay: { weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' },
  };
  var formats = {};

  function format(kind, d) {
    if (!formats[kind]) formats[kind] = new Intl.DateTimeFormat('ar-EG', Object.assign({ timeZone: 'UTC' }, FORMATS[kind]));
    return formats[kind].format(d);
  }

  /* Hour and minute in the "ar-EG" locale (its digits and day-half marker); "—" for no valid time. */
  function timeText(t) {
    var ms = msOf(t);
    if (isNaN(ms)) return DASH;
    return format('time', local(ms));
  }

  /*
   * The local date and time of a moment as the screen and the paper write it: day, month and,
   * unless `short`, the year, then the time; "—" for no valid time.
   */
  function dateTimeText(t, short) {
    var ms = msOf(t);
    if (isNaN(ms)) return DASH;
    var d = local(ms);
    return format(short ? 'shortDate' : 'date', d) + ' ' + format('time', d);
  }

  /* The day in words for the top bar: weekday, day, month name and year. */
  function longDayText(t) {
    var ms = msOf(t === undefined ? Date.now() : t);
    if (isNaN(ms)) return DASH;
    return format('longDay', local(ms));
  }

  /*
   * Text for HTML content and double-quoted attributes: "&", "<", ">" and the double quote
   * become character references; the apostrophe stays, so every attribute is double-quoted.
   * Null and undefined give the empty text.
   */
  function escHtml(v) {
    if (v === null || v === undefined) return '';
    return String(v)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;');
  }

  // ---------------------------------------------------------------- reading number text

  var NUMBER = '[+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)';
  var EXPONENT = '(?:[eE][+-]?\\d+)?';
  var READERS = {};

  function grammar(whole, exponent) {
    var key = (whole ? 'w' : 'l') + (exponent ? 'e' : '');
    if (!READERS[key]) READERS[key] = new RegExp('^' + NUMBER + (exponent ? EXPONENT : '') + (whole ? '$' : ''));
    return READERS[key];
  }

  /*
   * The number a typed text holds, NaN when it holds none. White space at both ends is
   * skipped. A sign, digits with at most one decimal point, and with `exponent` an exponent.
   * Options, each off unless given:
   *   arabic   — Arabic-Indic digits (both ranges) count as digits, the Arabic decimal
   *              separator "٫" and the comma as the decimal point; otherwise only Latin digits
   *              and "." are read, so "1,500" reads as 1 and "١٢" as no number;
   *   whole    — the whole text must be the number ("12kg" gives NaN); otherwise the number
   *              at the start of the text is taken ("12kg" gives 12);
   *   exponent — an exponent may follow ("1e3" gives 1000).
   */
  function readNumber(raw, options) {
    var m = numberText(raw, options || {});
    return m === null ? NaN : parseFloat(m);
  }

  /* The part of a typed text that `readNumber` reads, with Latin digits and "."; null for none. */
  function numberText(raw, o) {
    var t = raw === null || raw === undefined ? '' : String(raw).trim();
    if (o.arabic) {
      t = t.replace(/[\u0660-\u0669]/g, function (c) { return String(c.charCodeAt(0) - 0x0660); })
        .replace(/[\u06F0-\u06F9]/g, function (c) { return String(c.charCodeAt(0) - 0x06F0); })
        .replace(/[\u066B,]/g, '.');
    }
    var m = grammar(!!o.whole, !!o.exponent).exec(t);
    return m ? m[0] : null;
  }

  // Beyond this many cents a binary number holds no half cent, so its own rounding is exact.
  var EXACT_CENTS = 9007199254740991;

  /*
   * Typed money: the number `readNumber` takes with the same options, rounded to cents on its
   * decimal digits as typed, halves up ("1.005" and "6.505" give 1.01 and 6.51, "-1.005"
   * gives -1.00), so a half cent counts the same whatever its binary value is. NaN when the
   * text holds no number, ±Infinity when it is too large to hold.
   */
  function readMoney(raw, options) {
    var o = options || {};
    var text = numberText(raw, o);
    var n = text === null ? NaN : parseFloat(text);
    if (!isFinite(n)) return n;
    if (Math.abs(n) * 100 >= EXACT_CENTS) return round(n);
    // sign, whole digits, decimal digits, exponent
    var m = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/.exec(text);
    var digits = (m[2] || '') + (m[3] || '');
    // where the decimal point falls in `digits`, moved by the exponent
    var point = (m[2] || '').length + (m[4] ? parseInt(m[4], 10) : 0);
    var keep = point + 2; // the digits up to whole cents
    var c;
    if (keep <= 0) {
      c = keep === 0 && digits.charAt(0) >= '5' ? 1 : 0;
    } else {
      while (digits.length < keep + 1) digits += '0';
      c = Number(digits.slice(0, keep)) + (digits.charAt(keep) >= '5' ? 1 : 0);
    }
    // halves up: a negative half goes towards zero, as `round` takes it
    if (m[1] === '-') c = -c + (digits.charAt(keep) === '5' && !/[1-9]/.test(digits.slice(keep + 1)) ? 1 : 0);
    return fromCents(c);
  }

  // ---------------------------------------------------------------- bounds

  /*
   * The largest values the terminal takes: a price per kilogram or per factor unit, a weight in
   * kilograms (typed or read from the scale), a quality factor and the cash paid out with a
   * receipt; anything beyond is refused where it is entered. Within them the largest amount,
   * weight × factor × price, is 9,989,999,800,200.00: under 10^15 cents, a whole number of cents
   * that a 64-bit number holds exactly, nine times below 2^53.
   */
  var LIMITS = Object.freeze({
    price: 999999.99,
    weight: 99999.999,
    factor: 99.9,
    cash: 99999999.99,
  });

  // the currency's text after an amount, on the screen and on paper
  var CURRENCY = 'ج.م';

  window.VoskReceiveFormat = Object.freeze({
    LIMITS: LIMITS,
    CURRENCY: CURRENCY,
    cents: cents,
    fromCents: fromCents,
    round: round,
    sum: sum,
    add: add,
    sub: sub,
    money: money,
    ltr: ltr,
    useZone: useZone,
    zoneSpan: zoneSpan,
    sameZone: sameZone,
    offsetAt: offsetAt,
    localDay: localDay,
    dayStart: dayStart,
    localMoment: localMoment,
    parseDay: parseDay,
    timeText: timeText,
    dateTimeText: dateTimeText,
    longDayText: longDayText,
    escHtml: escHtml,
    readNumber: readNumber,
    readMoney: readMoney,
  });
})(window);

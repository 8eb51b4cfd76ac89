/*
 * VoskReceiveFormat — money values and the page's texts of them: money arithmetic in whole
 * cents, the money format, HTML escaping and the reading of typed number text.
 *
 * Invariants: every money value this module gives is a whole number of cents (a number with
 * at most two decimals, never -0), so sums and balances carry no float residue into storage
 * or print; the money format writes a value that comes to zero as "0.00", never "-0.00"; the
 * screen, the receipt, the shift report and the statement all format and escape through the
 * one pair of functions here. The module keeps no state and touches nothing when it loads.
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
   * Money text: en-US digit grouping and exactly two decimals, halves away from zero on the
   * value's shortest decimal form (1.005 gives 1.01, -1234.567 gives -1,234.57); not a number
   * counts as 0, and whatever comes to zero is "0.00".
   */
  function money(v) {
    var s = moneyFmt.format(finiteOr0(v));
    return s === '-0.00' ? '0.00' : s;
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
    var o = options || {};
    var t = raw === null || raw === undefined ? '' : String(raw).trim();
    if (o.arabic) {
      t = t.replace(/[\u0660-\u0669]/g, function (c) { return String(c.charCodeAt(0) - 0x0660); })
        .replace(/[\u06F0-\u06F9]/g, function (c) { return String(c.charCodeAt(0) - 0x06F0); })
        .replace(/[\u066B,]/g, '.');
    }
    var m = grammar(!!o.whole, !!o.exponent).exec(t);
    return m ? parseFloat(m[0]) : NaN;
  }

  window.VoskReceiveFormat = Object.freeze({
    cents: cents,
    fromCents: fromCents,
    round: round,
    sum: sum,
    add: add,
    sub: sub,
    money: money,
    escHtml: escHtml,
    readNumber: readNumber,
  });
})(window);

/*
 * VoskReceiveHistory, part 2 of 2 — the station's device tag and the daily receipt numbers
 * (RC-<tag>-<YYMMDD>-<seq>): a number is handed out once on this device, whatever the clock
 * or local storage did since; the day's numbers already in the history (part 1,
 * local-history.js) bound the counter below.
 */
(function (window) {
  'use strict';

  var history = window.VoskReceiveHistory;
  var SEQ_KEY = 'vosk-receive-receipt-seq-v1';
  var TAG_KEY = 'vosk-receive-device-tag';
  var TAG_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

  var STORE_LABELS = {};
  STORE_LABELS[SEQ_KEY] = 'عداد الإيصالات';
  STORE_LABELS[TAG_KEY] = 'كود المحطة';

  var io = window.VoskReceiveApi.localStore;
  var readText = io.readText;
  var readJson = io.readJson;

  // A refused write is passed on in the clerk's words: the save flow must know that the counter
  // was not stored (a swallowed counter failure would hand out the same number again).
  function writeText(key, text) {
    io.writeText(key, text, STORE_LABELS[key]);
  }

  var memoryTag = null; // only when the tag cannot be stored: stable for this run

  function deviceTag() {
    var stored = readText(TAG_KEY);
    if (stored) return stored;
    if (memoryTag) return memoryTag;
    var tag = '';
    for (var i = 0; i < 3; i++) tag += TAG_ALPHABET.charAt(Math.floor(Math.random() * TAG_ALPHABET.length));
    try { writeText(TAG_KEY, tag); } catch (e) { memoryTag = tag; }
    return tag;
  }

  /* YYMMDD of the local day. */
  function dayCode(date) {
    return window.VoskReceiveFormat.localDay(date).slice(2).replace(/-/g, '');
  }

  function formatNo(tag, day, seq) {
    var s = String(seq);
    while (s.length < 4) s = '0' + s;
    return 'RC-' + tag + '-' + day + '-' + s;
  }

  // The highest number of the day known to be taken in this run, also when the counter
  // could not be stored: {day, seq}.
  var takenFloor = { day: '', seq: 0 };

  /*
   * The counter holds the day of its last number only. The highest number of each earlier day
   * goes, when the counter moves on to another day, into a small record of its own (day →
   * highest sequence, the newest MAX_SEQ_DAYS days), so that a clock set back onto a day whose
   * rows the history has pruned still goes on after that day's last number. It is written once
   * per change of day, not at every save.
   */
  var DAYS_KEY = 'vosk-receive-receipt-days-v1';
  var MAX_SEQ_DAYS = 400;
  STORE_LABELS[DAYS_KEY] = STORE_LABELS[SEQ_KEY];

  function seqDays() {
    var rec = readJson(DAYS_KEY);
    return rec && typeof rec === 'object' && !Array.isArray(rec) ? rec : {};
  }

  function daySeq(days, day) {
    var n = Number(days[day]);
    return isFinite(n) && n > 0 ? Math.floor(n) : 0;
  }

  // Before the counter is written for `day`: the day it held, if another, goes into the record.
  function keepDayOf(rec, day) {
    if (!rec || typeof rec !== 'object' || typeof rec.day !== 'string' || rec.day === day) return;
    var n = Number(rec.seq);
    if (!isFinite(n) || n <= 0) return;
    var days = seqDays();
    if (daySeq(days, rec.day) >= n) return;
    days[rec.day] = Math.floor(n);
    var keys = Object.keys(days).sort();
    var out = {};
    keys.slice(Math.max(0, keys.length - MAX_SEQ_DAYS)).forEach(function (k) { out[k] = days[k]; });
    writeText(DAYS_KEY, JSON.stringify(out));
  }

  function writeSeq(day, seq) {
    keepDayOf(readJson(SEQ_KEY), day);
    writeText(SEQ_KEY, JSON.stringify({ day: day, seq: seq }));
  }

  // The counter alone would restart at 0001 after the clock was set back
  // across a day, or after its record became unreadable, and so print a
  // number again. The day's numbers already in the history bound it below.
  function currentSeq(tag, day) {
    var seq = takenFloor.day === day ? takenFloor.seq : 0;
    seq = Math.max(seq, daySeq(seqDays(), day));
    var rec = readJson(SEQ_KEY);
    if (rec && typeof rec === 'object' && rec.day === day) {
      var n = Number(rec.seq);
      // a counter that local storage took back (a lost last second) stays under the floor
      if (isFinite(n) && n > 0) seq = Math.max(seq, Math.floor(n));
    }
    return Math.max(seq, history.highestReceiptSeq('RC-' + tag + '-' + day + '-'));
  }

  function peekReceiptNo() {
    var tag = deviceTag();
    var day = dayCode(new Date());
    return formatNo(tag, day, currentSeq(tag, day) + 1);
  }

  function takeReceiptNo() {
    var tag = deviceTag();
    var day = dayCode(new Date());
    var next = currentSeq(tag, day) + 1;
    writeSeq(day, next);
    return formatNo(tag, day, next);
  }

  /*
   * Records that a number of this device was taken elsewhere (by a save whose durable copy
   * holds it, or found in that copy at start), so that it is never handed out again: the
   * counter is raised to it when it is today's and higher. The floor holds for this run even
   * when the counter cannot be stored; a refused write is passed on.
   */
  function noteReceiptNo(no) {
    var m = /^RC-(.+)-(\d{6})-(\d+)$/.exec(typeof no === 'string' ? no : '');
    if (!m) return;
    var tag = deviceTag();
    var day = dayCode(new Date());
    if (m[1] !== tag) return;
    var seq = parseInt(m[3], 10);
    if (!(seq > 0)) return;
    var rec = readJson(SEQ_KEY);
    if (m[2] !== day) {
      // another day's number: its day's record holds it, for a clock that comes back to that day
      if (rec && typeof rec === 'object' && rec.day === m[2]) {
        var held = Number(rec.seq);
        if (isFinite(held) && held >= seq) return;
      }
      if (daySeq(seqDays(), m[2]) >= seq) return;
      keepDayOf({ day: m[2], seq: seq }, day);
      return;
    }
    if (takenFloor.day !== day || takenFloor.seq < seq) takenFloor = { day: day, seq: seq };
    var stored = rec && typeof rec === 'object' && rec.day === day ? Number(rec.seq) : 0;
    if (isFinite(stored) && stored >= seq) return;
    writeSeq(day, seq);
  }

  history.SEQ_KEY = SEQ_KEY;
  history.DAYS_KEY = DAYS_KEY;
  history.TAG_KEY = TAG_KEY;
  history.deviceTag = deviceTag;
  history.peekReceiptNo = peekReceiptNo;
  history.takeReceiptNo = takeReceiptNo;
  history.noteReceiptNo = noteReceiptNo;
})(window);

/*
 * VoskReceiveAnswers — the shape of every server answer, checked before anything of it
 * reaches stored data or the screen.
 *
 * Invariant: what these functions hand on is safe to store and to show. An answer whose
 * shape cannot be trusted as a whole (a list that is not a list, a payload that is not an
 * object, a cursor that does not move while more is announced) gives `{error}` and nothing
 * else, so the caller keeps what it had; a single row without a usable id is dropped and
 * counted; a setting that is not a number is left out, so the last good value stays in force.
 *
 * Pure functions of their arguments: no storage, no network, no page state.
 */
(function (window) {
  'use strict';

  var TEXT_BAD_ANSWER = 'استجابة غير صالحة من الخادم';
  var TEXT_KEPT = 'البيانات المحفوظة على الجهاز لم تتغير';

  var WHERE = {
    login: 'الدخول',
    bootstrap: 'بيانات البداية',
    pull: 'سحب البيانات',
    push: 'رفع العمليات',
    summary: 'ملخص المورد',
    statement: 'كشف الحساب',
  };

  // The clerk's name of every server field a message names; the key follows it in brackets,
  // for whoever looks at the server.
  var FIELD_NAMES = {
    items: 'قائمة الأصناف',
    suppliers: 'قائمة الموردين',
    cash_boxes: 'قائمة الخزائن',
    stores: 'قائمة المخازن',
    rows: 'قائمة العمليات',
    rejected: 'قائمة العمليات المرفوضة',
    supplier_errors: 'قائمة أخطاء الموردين',
    shift_errors: 'قائمة أخطاء الورديات',
    shifts: 'قائمة الورديات',
    has_more_items: 'علامة وجود أصناف أخرى',
    has_more_suppliers: 'علامة وجود موردين آخرين',
    accepted: 'عدد العمليات المقبولة',
    duplicates: 'عدد العمليات المكررة',
    total_weight: 'إجمالي الوزن',
    total_amount: 'إجمالي القيمة',
    total_cash: 'إجمالي الصرف النقدي',
    balance: 'الرصيد',
    opening: 'رصيد أول المدة',
    closing: 'رصيد آخر المدة',
    truncated: 'علامة اختصار الكشف',
    purchase_receiving_factor_price: 'سعر المعامل',
    manufacturing_purchase_price_by_supplier: 'سعر الشراء حسب المورد',
  };

  // Server settings the page reads, and what a good value of each is.
  var SETTING_KINDS = {
    purchase_receiving_factor_price: 'number',
    manufacturing_purchase_price_by_supplier: 'boolean',
  };

  // ---------------------------------------------------------------- helpers

  function isObj(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function given(v) {
    return v !== undefined && v !== null;
  }

  // The payload: `data` when the answer has one, else the answer. An answer that names `data`
  // but holds no object there (null, a text, a list) gives undefined: it is not a payload.
  function pick(answer) {
    if (!isObj(answer) || !Object.prototype.hasOwnProperty.call(answer, 'data')) return answer;
    return isObj(answer.data) ? answer.data : undefined;
  }

  var NUMBER_TEXT = /^\s*[-+]?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?\s*$/;

  /** A finite number, or a text that is wholly one ("12.5"); otherwise null. */
  function readNumber(v) {
    if (typeof v === 'number') return isFinite(v) ? v : null;
    if (typeof v === 'string' && NUMBER_TEXT.test(v)) {
      var n = Number(v);
      return isFinite(n) ? n : null;
    }
    return null;
  }

  /** A server id the page can key on: a positive number, or a text of digits. */
  function usableId(v) {
    if (typeof v === 'number') return isFinite(v) && v > 0;
    if (typeof v === 'string') return /^\d+$/.test(v) && Number(v) > 0;
    return false;
  }

  function clientId(v) {
    return (typeof v === 'string' && v !== '') || (typeof v === 'number' && isFinite(v));
  }

  function failure(where, why, kept) {
    var lines = [TEXT_BAD_ANSWER + ' (' + WHERE[where] + ')', why];
    if (kept !== false) lines.push(TEXT_KEPT);
    return { error: lines.join('\n') };
  }

  /** A server field as a message names it: its Arabic name, then the key in brackets. */
  function fieldName(field) {
    var name = Object.prototype.hasOwnProperty.call(FIELD_NAMES, field) ? FIELD_NAMES[field] : 'الحقل';
    return name + ' (' + field + ')';
  }

  function notList(field) {
    return fieldName(field) + ' ليست قائمة';
  }

  function notNumber(field) {
    return 'قيمة ' + fieldName(field) + ' ليست رقماً';
  }

  function notFlag(field) {
    return fieldName(field) + ' ليست نعم أو لا (true أو false)';
  }

  /* A list field: absent or null gives null; a list gives its rows; anything else is a fault. */
  function listField(obj, field) {
    var v = obj[field];
    if (!given(v)) return { list: null };
    if (!Array.isArray(v)) return { bad: notList(field) };
    return { list: v };
  }

  function keepRows(list, ok) {
    var kept = [];
    var dropped = 0;
    for (var i = 0; i < list.length; i++) {
      if (ok(list[i])) kept.push(list[i]);
      else dropped++;
    }
    return { rows: kept, dropped: dropped };
  }

  function catalogRow(r) {
    return isObj(r) && usableId(r.id);
  }

  /*
   * Settings of one answer: `{error}` when they are not an object; else the good ones
   * (numbers read from their text) and the names of those left out.
   */
  function checkSettings(v) {
    if (!given(v)) return { settings: null, bad: [] };
    if (!isObj(v)) return { error: 'الإعدادات (settings) ليست كائناً' };
    var out = {};
    var bad = [];
    Object.keys(v).forEach(function (k) {
      var kind = SETTING_KINDS[k];
      var value = v[k];
      if (!kind || value === null) {
        out[k] = value;
      } else if (kind === 'number') {
        var n = readNumber(value);
        if (n === null) bad.push(k);
        else out[k] = n;
      } else if (typeof value === 'boolean') {
        out[k] = value;
      } else {
        bad.push(k);
      }
    });
    return { settings: out, bad: bad };
  }

  function goodSetting(k, v) {
    var kind = SETTING_KINDS[k];
    if (!kind) return given(v);
    return kind === 'number' ? readNumber(v) !== null : typeof v === 'boolean';
  }

  // ---------------------------------------------------------------- pull

  /**
   * One pull page: `{error}`, or `{page, dropped, badSettings}` where page holds only lists
   * of good rows (null for a list the page did not carry), the settings, the two flags and
   * the two cursors as numbers (null when absent or unreadable).
   */
  function checkPullPage(answer) {
    var data = pick(answer);
    if (!isObj(data)) return failure('pull', 'البيانات (data) ليست كائناً');
    var page = {};
    var dropped = { items: 0, suppliers: 0, cash_boxes: 0, stores: 0 };
    var fields = ['items', 'suppliers', 'cash_boxes', 'stores'];
    for (var i = 0; i < fields.length; i++) {
      var f = listField(data, fields[i]);
      if (f.bad) return failure('pull', f.bad);
      if (f.list === null) {
        page[fields[i]] = null;
      } else {
        var k = keepRows(f.list, catalogRow);
        page[fields[i]] = k.rows;
        dropped[fields[i]] = k.dropped;
      }
    }
    var s = checkSettings(data.settings);
    if (s.error) return failure('pull', s.error);
    page.settings = s.settings;
    var flags = ['has_more_items', 'has_more_suppliers'];
    for (var j = 0; j < flags.length; j++) {
      var flag = data[flags[j]];
      if (given(flag) && typeof flag !== 'boolean') return failure('pull', notFlag(flags[j]));
      page[flags[j]] = flag === true;
    }
    page.next_item_id = readNumber(data.next_item_id);
    page.next_supplier_id = readNumber(data.next_supplier_id);
    return { page: page, dropped: dropped, badSettings: s.bad };
  }

  function stuck(kind) {
    return 'الخادم يعلن عن المزيد من ' + kind.what + ' لكن المؤشر لم يتقدم (' + kind.next + ')';
  }

  /**
   * Gathers the pages of one download. `take(answer)` checks a page and gives `{error}` or
   * `{more}`; `cursors()` gives what the next request sends; `result()` the PullResult.
   *
   * A kind that has said it has no more is complete: rows of it on later pages are
   * repeats and are not taken again. A kind that announces more must name a cursor it has
   * not named before, otherwise the same rows would come back for ever.
   *
   * @param {{lastGoodSettings?: object}} [opts] settings kept from the last good download:
   *   a setting this download gives in a bad form keeps that value.
   */
  function pullCollector(opts) {
    var lastGood = opts && isObj(opts.lastGoodSettings) ? opts.lastGoodSettings : {};
    var kinds = {
      items: { cursor: 0, done: false, seen: Object.create(null), flag: 'has_more_items', next: 'next_item_id', what: 'الأصناف' },
      suppliers: { cursor: 0, done: false, seen: Object.create(null), flag: 'has_more_suppliers', next: 'next_supplier_id', what: 'الموردين' },
    };
    var rows = { items: [], suppliers: [] };
    var cashBoxes = null;
    var stores = null;
    var settings = null;
    var dropped = { items: 0, suppliers: 0, cash_boxes: 0, stores: 0 };
    var badSettings = Object.create(null);
    var pages = 0;
    var carried = false; // a list of items or of suppliers came with some page

    function mergeSettings(fresh, bad) {
      var prev = settings || {};
      var next = Object.assign({}, fresh);
      bad.forEach(function (k) {
        badSettings[k] = true;
        if (goodSetting(k, prev[k])) next[k] = prev[k];
        else if (goodSetting(k, lastGood[k])) next[k] = lastGood[k];
      });
      settings = next;
    }

    function take(answer) {
      var r = checkPullPage(answer);
      if (r.error) return r;
      var p = r.page;
      var moves = {};
      var names = ['items', 'suppliers'];
      for (var i = 0; i < names.length; i++) {
        var k = kinds[names[i]];
        if (k.done || !p[k.flag]) continue;
        var next = p[k.next];
        if (next === null || next === k.cursor || k.seen[String(next)]) {
          return failure('pull', stuck(k));
        }
        moves[names[i]] = next;
      }
      pages++;
      if (p.items || p.suppliers) carried = true;
      if (p.settings) mergeSettings(p.settings, r.badSettings);
      if (cashBoxes === null && p.cash_boxes) cashBoxes = p.cash_boxes;
      if (stores === null && p.stores) stores = p.stores;
      dropped.cash_boxes += r.dropped.cash_boxes;
      dropped.stores += r.dropped.stores;
      var more = false;
      names.forEach(function (name) {
        var k = kinds[name];
        if (k.done) return;
        if (p[name]) {
          for (var j = 0; j < p[name].length; j++) rows[name].push(p[name][j]);
          dropped[name] += r.dropped[name];
        }
        if (moves[name] !== undefined) {
          k.seen[String(k.cursor)] = true;
          k.cursor = moves[name];
          more = true;
        } else {
          // the cursor is kept as the server last gave it, for the requests that still follow
          if (p[k.next] !== null && p[k.next] !== 0) k.cursor = p[k.next];
          k.done = true;
        }
      });
      // a download that never carried either list is no catalog, not an empty one
      if (!more && !carried) return failure('pull', 'لم تحمل الاستجابة قائمة أصناف ولا قائمة موردين');
      return { more: more };
    }

    return {
      take: take,
      cursors: function () { return { item: kinds.items.cursor, supplier: kinds.suppliers.cursor }; },
      pages: function () { return pages; },
      result: function () {
        return {
          items: rows.items,
          suppliers: rows.suppliers,
          cash_boxes: cashBoxes || [],
          stores: stores || [],
          settings: settings || {},
          item_count: rows.items.length,
          supplier_count: rows.suppliers.length,
          dropped: dropped,
          bad_settings: Object.keys(badSettings),
        };
      },
    };
  }

  // ---------------------------------------------------------------- login and bootstrap

  /** The login answer (read at its top level): a token to keep, and a user and abilities when given. */
  function checkLogin(answer) {
    if (!isObj(answer)) return failure('login', 'الاستجابة ليست كائناً', false);
    if (typeof answer.token !== 'string' || answer.token.trim() === '') {
      return failure('login', 'لا يوجد رمز دخول (token) صالح', false);
    }
    if (given(answer.user) && !isObj(answer.user)) return failure('login', 'بيانات المستخدم (user) ليست كائناً', false);
    if (given(answer.abilities) && !isObj(answer.abilities)) return failure('login', 'الصلاحيات (abilities) ليست كائناً', false);
    return { value: answer };
  }

  /** BootstrapInfo (the answer's `data`, else the answer): `{error}` or `{value}` with good settings only. */
  function checkBootstrap(answer) {
    var data = pick(answer);
    if (!isObj(data)) return failure('bootstrap', 'البيانات (data) ليست كائناً');
    if (given(data.abilities) && !isObj(data.abilities)) return failure('bootstrap', 'الصلاحيات (abilities) ليست كائناً');
    var s = checkSettings(data.settings);
    if (s.error) return failure('bootstrap', s.error);
    var out = Object.assign({}, data);
    if (given(data.company_name) && typeof data.company_name !== 'string' && typeof data.company_name !== 'number') {
      delete out.company_name;
    }
    if (s.settings) out.settings = s.settings;
    return { value: out, badSettings: s.bad };
  }

  // ---------------------------------------------------------------- push

  /*
   * PushResponse, read at its top level. A row the answer calls rejected must be named by
   * its id: otherwise it would leave the outbox as if the server had it. Created suppliers,
   * confirmed shifts and refusal messages that cannot be read are left out; what they stand
   * for stays queued and goes again with the next upload, which the server takes by id.
   */
  function checkPush(answer) {
    if (!isObj(answer)) return failure('push', 'الاستجابة ليست كائناً', false);
    var out = Object.assign({}, answer);
    var nums = ['accepted', 'duplicates'];
    for (var i = 0; i < nums.length; i++) {
      if (!given(answer[nums[i]])) continue;
      var n = readNumber(answer[nums[i]]);
      if (n === null) return failure('push', notNumber(nums[i]), false);
      out[nums[i]] = n;
    }
    var lists = ['rejected', 'suppliers', 'supplier_errors', 'shifts', 'shift_errors'];
    for (var j = 0; j < lists.length; j++) {
      var f = listField(answer, lists[j]);
      if (f.bad) return failure('push', f.bad, false);
      if (f.list === null) delete out[lists[j]];
      else out[lists[j]] = f.list;
    }
    if (out.rejected) {
      for (var r = 0; r < out.rejected.length; r++) {
        var e = out.rejected[r];
        if (!isObj(e) || !clientId(e.client_request_id)) {
          return failure('push', 'عملية مرفوضة بدون معرّف (client_request_id)', false);
        }
      }
    }
    var dropped = 0;
    var keep = function (field, ok) {
      if (!out[field]) return;
      var k = keepRows(out[field], ok);
      out[field] = k.rows;
      dropped += k.dropped;
    };
    keep('suppliers', function (s) { return isObj(s) && clientId(s.client_request_id) && usableId(s.id); });
    keep('shifts', function (s) { return isObj(s) && clientId(s.client_request_id); });
    keep('supplier_errors', isObj);
    keep('shift_errors', isObj);
    return { value: out, dropped: dropped };
  }

  // ---------------------------------------------------------------- summary and statement

  function numbersOf(data, fields, where, nullable) {
    for (var i = 0; i < fields.length; i++) {
      var v = data[fields[i]];
      if (!given(v)) continue;
      if (readNumber(v) === null) return failure(where, notNumber(fields[i]), false);
    }
    for (var j = 0; j < (nullable || []).length; j++) {
      var w = data[nullable[j]];
      if (given(w) && readNumber(w) === null) return failure(where, notNumber(nullable[j]), false);
    }
    return null;
  }

  function withRows(data, where) {
    var f = listField(data, 'rows');
    if (f.bad) return failure(where, f.bad, false);
    var k = keepRows(f.list || [], isObj);
    return { rows: k.rows, dropped: k.dropped };
  }

  function numeric(out, fields) {
    fields.forEach(function (k) {
      if (given(out[k])) out[k] = readNumber(out[k]);
    });
  }

  /** SupplierSummary (`data`, else the answer): `{error}` or `{value, dropped}`. */
  function checkSummary(answer) {
    var data = pick(answer);
    if (!isObj(data)) return failure('summary', 'البيانات (data) ليست كائناً', false);
    var bad = numbersOf(data, ['total_weight', 'total_amount', 'total_cash'], 'summary', ['balance']);
    if (bad) return bad;
    var r = withRows(data, 'summary');
    if (r.error) return r;
    var out = Object.assign({}, data, { rows: r.rows });
    numeric(out, ['total_weight', 'total_amount', 'total_cash', 'balance']);
    return { value: out, dropped: r.dropped };
  }

  /** Statement (`data`, else the answer): `{error}` or `{value, dropped}`. */
  function checkStatement(answer) {
    var data = pick(answer);
    if (!isObj(data)) return failure('statement', 'البيانات (data) ليست كائناً', false);
    var bad = numbersOf(data, ['opening', 'closing'], 'statement');
    if (bad) return bad;
    if (given(data.truncated) && typeof data.truncated !== 'boolean') {
      return failure('statement', notFlag('truncated'), false);
    }
    var r = withRows(data, 'statement');
    if (r.error) return r;
    var out = Object.assign({}, data, { rows: r.rows });
    numeric(out, ['opening', 'closing']);
    return { value: out, dropped: r.dropped };
  }

  window.VoskReceiveAnswers = {
    TEXT_BAD_ANSWER: TEXT_BAD_ANSWER,
    TEXT_KEPT: TEXT_KEPT,
    readNumber: readNumber,
    fieldName: fieldName,
    usableId: usableId,
    checkPullPage: checkPullPage,
    pullCollector: pullCollector,
    checkLogin: checkLogin,
    checkBootstrap: checkBootstrap,
    checkPush: checkPush,
    checkSummary: checkSummary,
    checkStatement: checkStatement,
  };
})(window);

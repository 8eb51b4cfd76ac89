'use strict';
// The terminal's endpoints under "/api/receive-app". Each handler takes the parsed request
// and gives an answer object (see http-util); nothing here writes to a socket.
//
// Envelopes: bootstrap, pull, summary and statement answer {success, data}; login and push
// answer at the top level, which is where the terminal reads them.

const crypto = require('node:crypto');
const { json, fail, parseJsonBody } = require('./http-util');
const { round2 } = require('./seed');

const PREFIX = '/api/receive-app';
const PULL_DEFAULT_LIMIT = 200;
const PULL_MAX_LIMIT = 1000;
const PUSH_MAX_INTAKES = 50;
const STATEMENT_MAX_ROWS = 500;
const SUMMARY_DAYS = 10;

const MSG = {
  unauthenticated: 'غير مصرح — سجّل الدخول من جديد',
  notFound: 'المسار غير موجود',
  methodNotAllowed: 'الطريقة غير مسموحة لهذا المسار',
  loginMissing: 'أدخل البريد وكلمة المرور',
  loginWrong: 'بيانات الدخول غير صحيحة',
  supplierMissing: 'المورد غير موجود',
  itemMissing: 'الصنف غير موجود',
  noId: 'معرّف الطلب (client_request_id) مفقود',
};

function createApi(state) {
  const routes = [
    { method: 'POST', re: /^\/login$/, auth: false, fn: login },
    { method: 'POST', re: /^\/logout$/, fn: logout },
    { method: 'GET', re: /^\/bootstrap$/, fn: bootstrap },
    { method: 'GET', re: /^\/sync\/pull$/, fn: pull },
    { method: 'POST', re: /^\/sync\/push$/, fn: push },
    { method: 'GET', re: /^\/suppliers\/([^/]+)\/summary-10d$/, fn: summary10d },
    { method: 'GET', re: /^\/suppliers\/([^/]+)\/statement$/, fn: statement },
    { method: 'GET', re: /^\/ping$/, fn: ping },
  ];

  /**
   * @param {{method: string, path: string, query: URLSearchParams, body: string, headers: object}} req
   *   path is the part after the prefix
   */
  function handle(req) {
    let sameRoute = false;
    for (const r of routes) {
      const m = r.re.exec(req.path);
      if (!m) continue;
      sameRoute = true;
      if (r.method !== req.method) continue;
      let session = null;
      if (r.auth !== false) {
        session = authenticate(req.headers);
        if (!session) return fail(401, MSG.unauthenticated);
      }
      try {
        return r.fn(req, session, m.slice(1));
      } catch (e) {
        if (e && typeof e.status === 'number' && 'body' in e) return e; // an answer thrown by a helper
        return fail(500, 'خطأ داخلي في الخادم', { exception: e && e.name, detail: e && e.message });
      }
    }
    return sameRoute ? fail(405, MSG.methodNotAllowed) : fail(404, MSG.notFound);
  }

  function bearer(headers) {
    const h = headers.authorization;
    if (typeof h !== 'string') return null;
    const m = /^Bearer\s+(.+)$/i.exec(h.trim());
    return m ? m[1].trim() : null;
  }

  function authenticate(headers) {
    const token = bearer(headers);
    if (!token) return null;
    const t = state.tokens.get(token);
    return t ? { token, ...t } : null;
  }

  function publicUser() {
    const u = state.user;
    return { id: u.id, name: u.name, email: u.email };
  }

  // --- login, logout, bootstrap, ping ------------------------------------------------------

  function login(req) {
    const body = parseJsonBody(req.body);
    if (!body || typeof body !== 'object') return fail(422, MSG.loginMissing);
    const who = typeof body.email === 'string' ? body.email.trim().toLowerCase() : '';
    const password = typeof body.password === 'string' ? body.password : '';
    if (!who || !password) return fail(422, MSG.loginMissing);
    const u = state.user;
    const known = [u.email, u.username].filter((x) => typeof x === 'string' && x).map((x) => x.toLowerCase());
    // The password is compared as typed: a password of blanks is a password.
    if (!known.includes(who) || password !== u.password) return fail(422, MSG.loginWrong);
    const token = crypto.randomBytes(24).toString('hex');
    state.tokens.set(token, {
      user_id: u.id,
      device_name: typeof body.device_name === 'string' ? body.device_name : '',
      issued_at: new Date().toISOString(),
    });
    return json(200, { success: true, token, user: publicUser(), abilities: { ...state.abilities } });
  }

  function logout(req, session) {
    state.tokens.delete(session.token);
    return json(200, { success: true, message: 'تم تسجيل الخروج' });
  }

  function bootstrap() {
    return json(200, {
      success: true,
      data: {
        company_name: state.company,
        abilities: { ...state.abilities },
        settings: { ...state.settings },
        user: publicUser(),
      },
    });
  }

  function ping() {
    return json(200, { success: true, time: new Date().toISOString() });
  }

  // --- pull --------------------------------------------------------------------------------

  function pull(req) {
    const afterItem = cursorParam(req.query, 'after_item_id');
    const afterSupplier = cursorParam(req.query, 'after_supplier_id');
    let limit = cursorParam(req.query, 'limit');
    if (limit === 0) limit = PULL_DEFAULT_LIMIT;
    limit = Math.min(limit, PULL_MAX_LIMIT);

    const items = page(state.items, afterItem, limit);
    const suppliers = page(state.suppliers, afterSupplier, limit);
    return json(200, {
      success: true,
      data: {
        items: items.rows.map((it) => ({ id: it.id, name: it.name, has_factor: it.has_factor, unit_price: it.unit_price })),
        suppliers: suppliers.rows.map((s) => ({
          id: s.id,
          code: s.code,
          name: s.name,
          phone: s.phone,
          balance: s.balance,
          price_list_id: s.price_list_id,
        })),
        // Small lists and settings go with every page; the terminal keeps the first lists and
        // the last settings.
        cash_boxes: state.cashBoxes.map((c) => ({ id: c.id, name: c.name })),
        stores: state.stores.map((c) => ({ id: c.id, name: c.name })),
        settings: { ...state.settings },
        has_more_items: items.hasMore,
        has_more_suppliers: suppliers.hasMore,
        next_item_id: items.next,
        next_supplier_id: suppliers.next,
      },
    });
  }

  // --- push --------------------------------------------------------------------------------

  function push(req, session) {
    const body = parseJsonBody(req.body);
    if (!body || typeof body !== 'object' || Array.isArray(body)) return fail(422, 'نص طلب الرفع غير صالح');
    const intakes = body.intakes === undefined ? [] : body.intakes;
    if (!Array.isArray(intakes)) return fail(422, 'الحقل intakes يجب أن يكون قائمة');
    if (intakes.length > PUSH_MAX_INTAKES) {
      return fail(422, `عدد العمليات في الطلب أكثر من ${PUSH_MAX_INTAKES}`, { detail: `intakes: ${intakes.length}` });
    }
    if (body.suppliers !== undefined && !Array.isArray(body.suppliers)) return fail(422, 'الحقل suppliers يجب أن يكون قائمة');
    if (body.shifts !== undefined && !Array.isArray(body.shifts)) return fail(422, 'الحقل shifts يجب أن يكون قائمة');

    const out = {
      success: true,
      accepted: 0,
      duplicates: 0,
      rejected: [],
      suppliers: [],
      supplier_errors: [],
      shifts: [],
      shift_errors: [],
    };

    // Suppliers first, so that receipts of the same request can name them by client id.
    for (const s of body.suppliers || []) pushSupplier(s, out);
    for (const sh of body.shifts || []) pushShift(sh, out);
    for (const row of intakes) pushIntake(row, session, out);
    return json(200, out);
  }

  function pushSupplier(s, out) {
    const cid = s && typeof s.client_request_id === 'string' ? s.client_request_id : '';
    if (!cid) {
      out.supplier_errors.push({ client_request_id: s ? s.client_request_id ?? null : null, message: MSG.noId });
      return;
    }
    const known = state.newSupplierByClientId.get(cid);
    if (known) {
      // Already created by an earlier push whose answer may have been lost: same supplier again.
      const current = state.supplierById.get(String(known.id)) || known;
      out.suppliers.push(createdEntry(cid, current));
      return;
    }
    if (state.abilities.create_supplier === false) {
      out.supplier_errors.push({ client_request_id: cid, message: 'لا تملك صلاحية إضافة موردين' });
      return;
    }
    const name = typeof s.name === 'string' ? s.name.trim() : '';
    const phone = typeof s.phone === 'string' ? s.phone.trim() : '';
    const address = typeof s.address === 'string' ? s.address.trim() : '';
    let problem = null;
    if (name.length < 2) problem = 'اسم المورد مطلوب (حرفان على الأقل)';
    else if (name.length > 120) problem = 'اسم المورد أطول من 120 حرفاً';
    else if (phone.length > 15) problem = 'رقم التليفون أطول من 15 حرفاً';
    else if (address.length > 250) problem = 'العنوان أطول من 250 حرفاً';
    if (problem) {
      out.supplier_errors.push({ client_request_id: cid, message: problem });
      return;
    }
    const created = state.addSupplier({ name, phone, address });
    const record = { client_request_id: cid, id: created.id, code: created.code, name, phone, address, created_at: new Date().toISOString() };
    state.newSuppliers.push(record);
    state.newSupplierByClientId.set(cid, record);
    out.suppliers.push(createdEntry(cid, created));
  }

  function createdEntry(cid, s) {
    return { client_request_id: cid, id: s.id, code: s.code, name: s.name, phone: s.phone };
  }

  function pushShift(sh, out) {
    const cid = sh && typeof sh.client_request_id === 'string' ? sh.client_request_id : '';
    const refuse = (message) => out.shift_errors.push({ client_request_id: cid || null, message });
    if (!cid) return refuse(MSG.noId);
    if (state.abilities.shift === false) return refuse('لا تملك صلاحية ورديات الاستلام');
    if (!state.cashBoxes.some((c) => String(c.id) === String(sh.cash_box_id))) return refuse('الصندوق غير موجود');
    if (!isNum(sh.opening_cash) || sh.opening_cash < 0) return refuse('نقدية البداية غير صالحة');
    if (!isTime(sh.opened_at)) return refuse('وقت فتح الوردية غير صالح');
    const closed = sh.closed_at !== null && sh.closed_at !== undefined;
    if (closed && !isTime(sh.closed_at)) return refuse('وقت تقفيل الوردية غير صالح');
    if (closed && !isNum(sh.counted_cash)) return refuse('النقدية المعدودة غير صالحة');

    const prev = state.shifts.get(cid);
    // A late copy of the open state must not reopen a shift that is already closed; it is
    // still confirmed, so the terminal drops it from its queue.
    if (!(prev && prev.closed_at && !closed)) {
      state.shifts.set(cid, {
        client_request_id: cid,
        cash_box_id: sh.cash_box_id,
        opening_cash: sh.opening_cash,
        opened_at: sh.opened_at,
        closed_at: closed ? sh.closed_at : null,
        counted_cash: closed ? sh.counted_cash : null,
        device_tag: typeof sh.device_tag === 'string' ? sh.device_tag : '',
        notes: typeof sh.notes === 'string' ? sh.notes : '',
        versions: prev ? prev.versions + 1 : 1,
        updated_at: new Date().toISOString(),
      });
    }
    out.shifts.push({ client_request_id: cid });
    return undefined;
  }

  function pushIntake(row, session, out) {
    const cid = row && typeof row.client_request_id === 'string' ? row.client_request_id : '';
    if (!cid) {
      out.rejected.push({ client_request_id: row ? row.client_request_id ?? null : null, message: MSG.noId });
      return;
    }
    if (state.intakeById.has(cid)) {
      out.duplicates += 1;
      return;
    }
    const checked = checkIntake(row);
    if (typeof checked === 'string') {
      // Not remembered: the same id may come back corrected and be accepted.
      out.rejected.push({ client_request_id: cid, message: checked });
      return;
    }
    state.addIntake({
      client_request_id: cid,
      supplier_id: checked.supplier.id,
      supplier_client_id: row.supplier_client_id ?? null,
      shift_client_id: row.shift_client_id ?? null,
      store_id: row.store_id ?? 0,
      item_id: checked.item.id,
      weight: row.weight,
      has_factor: row.has_factor,
      factor: row.factor,
      unit_price: row.unit_price,
      factor_price: row.factor_price,
      price_source: row.price_source,
      cash_paid: row.cash_paid,
      lab: row.lab ?? null,
      receipt_no: typeof row.receipt_no === 'string' ? row.receipt_no : '',
      received_at: row.received_at,
      amount: checked.amount,
      user_id: session.user_id,
      accepted_at: new Date().toISOString(),
    });
    out.accepted += 1;
  }

  /** The row's supplier, item and amount, or the reason it is refused. */
  function checkIntake(row) {
    let supplier = null;
    if (row.supplier_id !== null && row.supplier_id !== undefined) {
      supplier = state.supplierById.get(String(row.supplier_id)) || null;
    } else if (typeof row.supplier_client_id === 'string' && row.supplier_client_id) {
      const created = state.newSupplierByClientId.get(row.supplier_client_id);
      supplier = created ? state.supplierById.get(String(created.id)) || null : null;
    }
    if (!supplier) return MSG.supplierMissing;
    const item = state.itemById.get(String(row.item_id));
    if (!item) return MSG.itemMissing;
    if (typeof row.has_factor !== 'boolean') return 'طريقة التسعير (has_factor) غير صالحة';
    if (!isNum(row.weight) || row.weight <= 0) return 'الوزن غير صالح';
    let amount;
    if (row.has_factor) {
      if (!isNum(row.factor) || row.factor <= 0) return 'المعامل غير صالح';
      if (!isNum(row.factor_price) || row.factor_price <= 0) return 'سعر المعامل غير صالح';
      amount = row.weight * row.factor * row.factor_price;
    } else {
      if (!isNum(row.unit_price) || row.unit_price <= 0) return 'سعر الكيلو غير صالح';
      amount = row.weight * row.unit_price;
    }
    if (!isNum(row.cash_paid) || row.cash_paid < 0) return 'الصرف النقدي غير صالح';
    if (row.cash_paid !== 0 && state.abilities.cash_payout === false) return 'لا تملك صلاحية الصرف النقدي';
    if (row.price_source === 'local' && state.abilities.price_override !== true) return 'لا تملك صلاحية الأسعار المحلية';
    if (!isTime(row.received_at)) return 'وقت الاستلام غير صالح';
    return { supplier, item, amount: round2(amount) };
  }

  // --- supplier summary and statement -----------------------------------------------------

  function findSupplier(idText) {
    const s = state.supplierById.get(idText);
    if (!s) throw fail(404, MSG.supplierMissing);
    return s;
  }

  function summary10d(req, session, [idText]) {
    const s = findSupplier(idText);
    const today = localDay(new Date());
    const start = new Date();
    start.setDate(start.getDate() - (SUMMARY_DAYS - 1));
    const first = localDay(start);
    const rows = state
      .intakesOf(s.id)
      .filter((r) => {
        const d = localDay(new Date(r.received_at));
        return d >= first && d <= today;
      })
      .sort(byTime)
      .reverse();
    let w = 0;
    let a = 0;
    let c = 0;
    for (const r of rows) {
      w += r.weight;
      a += r.amount;
      c += r.cash_paid;
    }
    return json(200, {
      success: true,
      data: {
        rows: rows.map((r) => ({ item_id: r.item_id, weight: r.weight, amount: r.amount, received_at: r.received_at })),
        total_weight: Math.round(w * 1000) / 1000,
        total_amount: round2(a),
        total_cash: round2(c),
        balance: s.balance,
      },
    });
  }

  function statement(req, session, [idText]) {
    const s = findSupplier(idText);
    if (state.abilities.statement !== true) return fail(403, 'لا تملك صلاحية كشف الحساب');
    const from = req.query.get('from') || '';
    const to = req.query.get('to') || '';
    if (!isDay(from) || !isDay(to)) return fail(422, 'الفترة غير صالحة (from و to بصيغة YYYY-MM-DD)');
    if (from > to) return fail(422, 'بداية الفترة بعد نهايتها');

    const entries = state.intakesOf(s.id).slice().sort(byTime);
    let net = 0;
    for (const r of entries) net += r.amount - r.cash_paid;
    // The balance before every recorded receipt; it carries the supplier's seeded balance.
    let running = round2(s.balance - net);
    const rows = [];
    let opening = null;
    for (const r of entries) {
      const day = localDay(new Date(r.received_at));
      if (day > to) break;
      if (day < from) {
        running = round2(running + r.amount - r.cash_paid);
        continue;
      }
      if (opening === null) opening = running;
      const item = state.itemById.get(String(r.item_id));
      running = round2(running + r.amount);
      rows.push({
        date: day,
        type: 'فاتورة مشتريات',
        ref: r.receipt_no,
        details: `${item ? item.name : '#' + r.item_id} · ${r.weight} كجم`,
        debit: 0,
        credit: r.amount,
        balance: running,
      });
      if (r.cash_paid > 0) {
        running = round2(running - r.cash_paid);
        rows.push({ date: day, type: 'صرف نقدي', ref: r.receipt_no, details: '', debit: r.cash_paid, credit: 0, balance: running });
      }
    }
    if (opening === null) opening = running;
    const truncated = rows.length > STATEMENT_MAX_ROWS;
    return json(200, {
      success: true,
      data: {
        opening,
        closing: running,
        rows: truncated ? rows.slice(0, STATEMENT_MAX_ROWS) : rows,
        truncated,
      },
    });
  }

  return { handle, authenticate };
}

// --- helpers -------------------------------------------------------------------------------

/** A non-negative integer query value; absent counts as 0. Anything else is a 422. */
function cursorParam(query, name) {
  const raw = query.get(name);
  if (raw === null || raw === '') return 0;
  if (!/^\d+$/.test(raw)) throw fail(422, `قيمة ${name} غير صالحة`);
  return Number(raw);
}

/** Keyset page: rows with id above the cursor, in id order. `list` is sorted by id. */
function page(list, after, limit) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (list[mid].id <= after) lo = mid + 1;
    else hi = mid;
  }
  const rows = list.slice(lo, lo + limit);
  return {
    rows,
    hasMore: lo + rows.length < list.length,
    // With nothing left the cursor stays where it was.
    next: rows.length ? rows[rows.length - 1].id : after,
  };
}

function isNum(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

function isTime(v) {
  return typeof v === 'string' && v !== '' && !Number.isNaN(Date.parse(v));
}

function isDay(v) {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(v)) return false;
  const d = new Date(`${v}T00:00:00Z`);
  return !Number.isNaN(d.getTime()) && d.toISOString().slice(0, 10) === v;
}

/** YYYY-MM-DD in the server's local calendar, the calendar the terminal also counts days in. */
function localDay(d) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

function byTime(a, b) {
  const ta = Date.parse(a.received_at);
  const tb = Date.parse(b.received_at);
  return ta - tb;
}

module.exports = { createApi, PREFIX, PULL_DEFAULT_LIMIT, PULL_MAX_LIMIT, PUSH_MAX_INTAKES, STATEMENT_MAX_ROWS };

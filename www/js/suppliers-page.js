/*
 * VoskReceiveSuppliersPage — the suppliers page: the list of the shared supplier list with
 * balances and search, the new-supplier form, and one supplier's statement of account for a
 * period (the server's statement followed by this device's receipts not yet uploaded), drawn
 * from the view that statement-math.js (VoskReceiveStatement) makes of them.
 *
 * The page keeps no shared data: it reads the live supplier list and the abilities through
 * the bridge the controller hands to `init`, afresh at every drawing. Every text that comes
 * from the server, the catalog or the clerk goes through the bridge's `escHtml` before it
 * enters markup, and every attribute is written in double quotes. A statement answer counts
 * only for the opening of the statement it was requested for; anything later is dropped.
 * Once the server has created a supplier of this device, the page shows the server's supplier
 * wherever it held the local one. Days are the device's local calendar days.
 */
(function (window) {
  'use strict';

  var Fmt = window.VoskReceiveFormat;
  var Statement = window.VoskReceiveStatement;
  var MAX_ROWS = 300;
  var LOCAL_PREFIX = window.VoskReceiveApi.LOCAL_SUPPLIER_PREFIX;

  var TEXT = {
    searchPlaceholder: 'بحث بالاسم أو الكود أو التليفون…',
    noResults: 'لا نتائج',
    noSuppliers: 'لا يوجد موردين — اعمل مزامنة',
    pickHint: 'اختر مورداً من القائمة لعرض كشف حسابه',
    loading: 'جاري التحميل…',
    noRows: 'لا توجد حركات في الفترة',
    badgeNew: 'جديد — لم يُرفع',
    badgeRejected: 'مرفوض',
    noteLocal: 'مورد جديد لم يُرفع بعد — عمليات هذا الجهاز فقط',
    noteNoAbility: 'لا تملك صلاحية كشف الحساب من السيرفر — عمليات هذا الجهاز غير المرفوعة فقط',
    noteFailed: 'تعذّر الاتصال بالسيرفر — عمليات هذا الجهاز غير المرفوعة فقط',
    noteForbidden: ' (لا تملك الصلاحية)',
    noteDeviceOnly: ' — عمليات هذا الجهاز غير المرفوعة فقط',
    noteServer: 'من قيود الحسابات (كل استلام مرفوع = فاتورة مشتريات)',
    noteDevice: ' + عمليات الجهاز غير المرفوعة (مظللة)',
    noteTruncated: ' — الكشف طويل، ضيّق الفترة',
    periodTitle: 'الفترة',
    periodBad: 'اختر فترة صحيحة (من ≤ إلى)',
    printTitle: 'طباعة الكشف',
    printNoView: 'اعرض الكشف أولاً',
    newTitle: 'مورد جديد',
    newNoAbility: 'لا تملك صلاحية إضافة موردين',
    newNameShort: 'اكتب اسم المورد',
    newNameTaken: 'فيه مورد بنفس الاسم — اختاره من القائمة',
    newSavedTitle: 'تم الحفظ على الجهاز',
    newSavedText: 'المورد هيترفع للسيرفر مع المزامنة الجاية ويقدر يستلم منه من دلوقتي',
    newFailedTitle: 'لم يُحفظ المورد',
    newFailedText: 'تعذّر الحفظ على الجهاز — لم يُضف المورد',
  };

  // ---------------------------------------------------------------- values

  var text = Statement.text;
  var num = Statement.num;

  function isLocal(s) {
    return !!s && text(s.id).indexOf(LOCAL_PREFIX) === 0;
  }

  // ---------------------------------------------------------------- the list

  /* The entries whose name, code or phone contains the trimmed query as typed, in list order. */
  function matchSuppliers(list, query) {
    var all = Array.isArray(list) ? list : [];
    var q = text(query).trim();
    var out = [];
    for (var i = 0; i < all.length; i++) {
      var s = all[i];
      if (!s) continue;
      if (q === '' || text(s.name).indexOf(q) >= 0 || text(s.code).indexOf(q) >= 0 || text(s.phone).indexOf(q) >= 0) {
        out.push(s);
      }
    }
    return out;
  }

  function countLine(matched) {
    var line = 'عدد الموردين: ' + matched;
    if (matched > MAX_ROWS) line += ' — يظهر أول ' + MAX_ROWS + '، ضيّق البحث';
    return line;
  }

  /* What is due to the supplier: the last pull's balance plus this device's receipts not in it. */
  function shownBalance(s, nets) {
    var net = nets && Object.prototype.hasOwnProperty.call(nets, text(s.id)) ? num(nets[text(s.id)]) : 0;
    return Fmt.add(num(s.bal), net);
  }

  /*
   * The list's rows. `nets` maps supplier id (as text) to the pending net, read once for the
   * whole draw. `fmt` = {esc, money}.
   */
  function listRowsHtml(rows, activeIdx, nets, fmt, anySuppliers) {
    var esc = fmt.esc;
    if (!rows.length) {
      return '<tr><td class="sp-empty" colspan="5">' + esc(anySuppliers ? TEXT.noResults : TEXT.noSuppliers) + '</td></tr>';
    }
    var out = [];
    for (var i = 0; i < rows.length; i++) {
      var s = rows[i];
      var cls = [];
      if (isLocal(s)) cls.push('is-pending');
      if (i === activeIdx) cls.push('is-active');
      var badge = '';
      if (isLocal(s)) {
        var err = s.error === null || s.error === undefined ? '' : text(s.error);
        badge = err !== ''
          ? ' <span class="sp-badge err" title="' + esc(err) + '">' + esc(TEXT.badgeRejected) + '</span>'
          : ' <span class="sp-badge">' + esc(TEXT.badgeNew) + '</span>';
      }
      out.push('<tr data-idx="' + i + '"' + (cls.length ? ' class="' + cls.join(' ') + '"' : '') + '>' +
        '<td class="num">' + (i + 1) + '</td>' +
        '<td dir="ltr">' + esc(text(s.code)) + '</td>' +
        '<td><b>' + esc(text(s.name)) + '</b>' + badge + '</td>' +
        '<td dir="ltr">' + esc(text(s.phone)) + '</td>' +
        '<td class="num">' + esc(fmt.money(shownBalance(s, nets))) + '</td></tr>');
    }
    return out.join('');
  }

  // ---------------------------------------------------------------- statement

  function serverNote(stmt, devRows) {
    return TEXT.noteServer + (devRows.length ? TEXT.noteDevice : '') + (stmt.truncated === true ? TEXT.noteTruncated : '');
  }

  /* A server answer refused for its shape says why; any other failure reads as no connection. */
  function failureNote(err) {
    if (err && typeof err === 'object' && err.badAnswer === true && typeof err.message === 'string' && err.message) {
      return err.message.split('\n').slice(0, 2).join(': ') + TEXT.noteDeviceOnly;
    }
    var status = err && typeof err === 'object' ? Number(err.status) : NaN;
    return TEXT.noteFailed + (status === 403 ? TEXT.noteForbidden : '');
  }

  function moneyCell(fmt, v) {
    return num(v) > 0 ? fmt.esc(fmt.money(num(v))) : '—';
  }

  /* The statement table's body: the opening row (with a server statement), then one row per entry. */
  function statementRowsHtml(view, fmt) {
    var esc = fmt.esc;
    var out = [];
    if (!view.serverless) {
      out.push('<tr><td></td><td dir="ltr">' + esc(view.from) + '</td><td colspan="4"><b>رصيد أول المدة</b></td>' +
        '<td class="num"><b>' + esc(fmt.money(num(view.opening))) + '</b></td></tr>');
    }
    view.rows.forEach(function (r, i) {
      var details = text(r.details);
      out.push('<tr' + (r.local ? ' class="is-pending"' : '') + '>' +
        '<td class="num">' + (i + 1) + '</td>' +
        '<td dir="ltr">' + esc(text(r.date)) + '</td>' +
        '<td>' + esc(text(r.type)) + (details !== '' ? '<div class="muted">' + esc(details) + '</div>' : '') + '</td>' +
        '<td dir="ltr">' + esc(text(r.ref)) + '</td>' +
        '<td class="num">' + moneyCell(fmt, r.debit) + '</td>' +
        '<td class="num">' + moneyCell(fmt, r.credit) + '</td>' +
        '<td class="num"><b>' + esc(fmt.money(num(r.balance))) + '</b></td></tr>');
    });
    if (!view.rows.length) out.push('<tr><td class="sp-empty" colspan="7">' + esc(TEXT.noRows) + '</td></tr>');
    return out.join('');
  }

  function totalsHtml(view, fmt) {
    var esc = fmt.esc;
    var box = function (cap, v) {
      return '<div><div class="muted">' + esc(cap) + '</div><b dir="ltr">' + esc(fmt.money(num(v))) + '</b></div>';
    };
    return box('أول المدة', view.opening) + box('مدين', view.totalDebit) + box('دائن', view.totalCredit) +
      box('آخر المدة (المستحق له)', view.closing);
  }

  /* The statement as receipt-printer markup (receipt styles of the print area). */
  function printHtml(view, supplier, company, fmt) {
    var esc = fmt.esc;
    // each amount, date and number its own left-to-right run, as on the screen
    var ltr = Fmt.ltr;
    var money = function (v) { return ltr(esc(fmt.money(num(v)))); };
    var small = function (inner, ltr) {
      return '<div style="font-size:0.85em"' + (ltr ? ' dir="ltr"' : '') + '>' + inner + '</div>';
    };
    var row = function (label, value, cls) {
      return '<tr' + (cls ? ' class="' + cls + '"' : '') + '><td>' + label + '</td><td>' + value + '</td></tr>';
    };
    var sep = '<div class="rc-sep"></div>';
    var head = '<div class="rc-head">' +
      (text(company).trim() !== '' ? '<div class="rc-company">' + esc(company) + '</div>' : '') +
      '<div class="rc-title">' + esc('كشف حساب مورد') + '</div>' +
      '<div class="rc-sub">' + esc(text(supplier.name)) + ' ' + ltr('#' + esc(text(supplier.code))) + '</div>' +
      '<div class="rc-sub">من ' + ltr(esc(view.from)) + ' إلى ' + ltr(esc(view.to)) + '</div></div>';
    var rows = [];
    if (!view.serverless) rows.push(row('رصيد أول المدة', money(view.opening), 'rc-strong'));
    view.rows.forEach(function (r) {
      var ref = text(r.ref);
      var label = ltr(esc(text(r.date).slice(5))) + ' ' + esc(text(r.type)) + (ref !== '' ? small(esc(ref), true) : '');
      // the row's change with one sign: "+" for a credit, the money format's own "-" for a debit
      // (as the balances under it), so a debit of its own sign is not written twice
      var change = num(r.credit) > 0 ? num(r.credit) : -num(r.debit);
      var value = ltr((change > 0 ? '+' : '') + esc(fmt.money(change)));
      rows.push(row(label, value + small(money(r.balance), false)));
    });
    var totals = [
      row('إجمالي مدين', money(view.totalDebit)),
      row('إجمالي دائن', money(view.totalCredit)),
      row('المستحق للمورد', money(view.closing), 'rc-total'),
    ];
    return head + sep + '<table class="rc-table">' + rows.join('') + '</table>' + sep +
      '<table class="rc-table">' + totals.join('') + '</table>';
  }

  // ---------------------------------------------------------------- new supplier

  /*
   * The form's checks: {error} when the form must stay open, else {value} with the trimmed
   * name, phone and address.
   */
  function checkNewSupplier(form, list) {
    var f = form || {};
    var name = text(f.name).trim();
    if (Array.from(name).length < 2) return { error: TEXT.newNameShort };
    var all = Array.isArray(list) ? list : [];
    for (var i = 0; i < all.length; i++) {
      if (all[i] && text(all[i].name).trim() === name) return { error: TEXT.newNameTaken };
    }
    return { value: { name: name, phone: text(f.phone).trim(), address: text(f.address).trim() } };
  }

  // ---------------------------------------------------------------- the page

  var bridge = null;
  var filtered = [];
  var activeIdx = -1;
  var current = null;
  var statementView = null;
  var loadingStatement = false;
  // each opening of a statement gets its own token; a load counts only for the token it has
  var openToken = 0;
  // the id of the supplier the statement pane was drawn for
  var drawnId = null;
  // local id → the server's entry, for each supplier of this device that the server created
  var followed = Object.create(null);

  var PAGE_HTML =
    '<div class="settings-bar">' +
      '<button id="spBackBtn" class="settings-back" type="button">← رجوع</button>' +
      '<h2 class="settings-title">الموردين وكشف الحساب</h2>' +
    '</div>' +
    '<div class="sp-body">' +
      '<div class="sp-col sp-list-col">' +
        '<div class="sp-tools">' +
          '<input id="spSearch" class="sp-search" type="text" autocomplete="off" spellcheck="false" placeholder="' +
            TEXT.searchPlaceholder + '">' +
          '<button id="spNewBtn" class="sp-new" type="button">+ مورد جديد</button>' +
        '</div>' +
        '<div id="spCount" class="sp-count">—</div>' +
        '<div class="sp-scroll"><table class="sp-table"><thead><tr><th>#</th><th>الكود</th><th>المورد</th>' +
          '<th>التليفون</th><th class="num">المستحق له</th></tr></thead><tbody id="spList"></tbody></table></div>' +
      '</div>' +
      '<div id="spStatement" class="sp-col sp-statement"><div class="sp-hint">' + TEXT.pickHint + '</div></div>' +
    '</div>';

  function el(id) {
    return window.document.getElementById(id);
  }

  function fmt() {
    return { esc: bridge.escHtml, money: bridge.money };
  }

  function history() {
    return window.VoskReceiveHistory;
  }

  function pendingNets() {
    try {
      return history().pendingNets('pull');
    } catch (e) {
      return {};
    }
  }

  function balanceOf(s) {
    var nets = {};
    try {
      nets[text(s.id)] = history().pendingNetFor(s.id, 'pull');
    } catch (e) { /* a balance without the device's part */ }
    return shownBalance(s, nets);
  }

  function suppliers() {
    var list = bridge.getSuppliers();
    return Array.isArray(list) ? list : [];
  }

  function drawnCount() {
    return Math.min(filtered.length, MAX_ROWS);
  }

  function drawList() {
    var search = el('spSearch');
    var body = el('spList');
    if (!search || !body) return;
    var list = suppliers();
    filtered = matchSuppliers(list, search.value);
    var rows = filtered.slice(0, MAX_ROWS);
    if (activeIdx >= rows.length) activeIdx = rows.length - 1;
    var count = el('spCount');
    if (count) count.textContent = countLine(filtered.length);
    body.innerHTML = listRowsHtml(rows, activeIdx, rows.length ? pendingNets() : {}, fmt(), list.length > 0);
  }

  function rowEl(i) {
    var body = el('spList');
    return body ? body.querySelector('tr[data-idx="' + i + '"]') : null;
  }

  function setActive(i, scroll) {
    var before = rowEl(activeIdx);
    if (before) before.classList.remove('is-active');
    activeIdx = i;
    var tr = rowEl(i);
    if (!tr) return;
    tr.classList.add('is-active');
    if (scroll && typeof tr.scrollIntoView === 'function') tr.scrollIntoView({ block: 'nearest' });
  }

  function onSearchKey(ev) {
    if (ev.isComposing) return;
    var n = drawnCount();
    if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
      ev.preventDefault();
      if (!n) return;
      var next;
      if (activeIdx < 0) next = 0;
      else if (ev.key === 'ArrowDown') next = Math.min(activeIdx + 1, n - 1);
      else next = Math.max(activeIdx - 1, 0);
      setActive(next, true);
    } else if (ev.key === 'Enter') {
      ev.preventDefault();
      var s = activeIdx >= 0 && activeIdx < n ? filtered[activeIdx] : filtered[0];
      if (s) openStatement(s);
    } else if (ev.key === 'Escape') {
      close();
    }
  }

  // ---- the statement

  function statementFrameHtml(s, period) {
    var f = fmt();
    var esc = f.esc;
    var phone = text(s.phone);
    var meta = '<span dir="ltr">#' + esc(text(s.code)) + '</span>' +
      (phone !== '' ? ' · <span dir="ltr">' + esc(phone) + '</span>' : '') +
      ' · المستحق له: <b dir="ltr">' + esc(f.money(balanceOf(s))) + '</b>';
    return '<div class="sp-head">' +
        '<div><div class="sp-name">' + esc(text(s.name)) + '</div><div class="muted">' + meta + '</div></div>' +
        '<div class="sp-head-actions">' +
          '<button id="spPickBtn" class="primary" type="button">اختيار للاستلام</button>' +
          '<button id="spPrintBtn" type="button">طباعة الكشف</button>' +
        '</div>' +
      '</div>' +
      '<div class="sp-range">' +
        '<label>من <input id="spFrom" type="date" value="' + esc(period.from) + '"></label>' +
        '<label>إلى <input id="spTo" type="date" value="' + esc(period.to) + '"></label>' +
        '<button id="spLoadBtn" class="primary" type="button">عرض</button>' +
      '</div>' +
      '<div id="spNote" class="sp-note"></div>' +
      '<div class="sp-scroll"><table class="sp-table"><thead><tr><th>#</th><th>التاريخ</th><th>البيان</th>' +
        '<th>المرجع</th><th class="num">مدين</th><th class="num">دائن</th><th class="num">الرصيد</th></tr></thead>' +
        '<tbody id="spRows">' + loadingRow() + '</tbody></table></div>' +
      '<div id="spTotals" class="sp-totals"></div>';
  }

  function loadingRow() {
    return '<tr><td class="sp-empty" colspan="7">' + TEXT.loading + '</td></tr>';
  }

  /*
   * The entry that stands for `s` now: for a supplier of this device that the server has
   * created, the server's entry (its list entry when the list holds it); else the list's entry
   * of the same id, when there is one; else `s`.
   */
  function latest(s) {
    if (!s) return s;
    var id = text(s.id);
    var server = isLocal(s) ? followed[id] : null;
    if (server) id = text(server.id);
    var list = suppliers();
    for (var i = 0; i < list.length; i++) {
      if (list[i] && text(list[i].id) === id) return list[i];
    }
    return server || s;
  }

  /* `period` ({from, to}) keeps the one chosen; the default period otherwise. */
  function openStatement(s, period) {
    s = latest(s);
    current = s;
    statementView = null;
    loadingStatement = false;
    openToken += 1;
    drawnId = text(s.id);
    var box = el('spStatement');
    if (!box) return;
    box.innerHTML = statementFrameHtml(s, period || Statement.defaultPeriod());
    el('spPickBtn').addEventListener('click', function () {
      bridge.selectForReceiving(current);
      close();
    });
    el('spPrintBtn').addEventListener('click', printStatement);
    el('spLoadBtn').addEventListener('click', loadStatement);
    loadStatement();
  }

  function drawView(view) {
    statementView = view;
    var note = el('spNote');
    if (note) note.textContent = view.note;
    var rows = el('spRows');
    if (rows) rows.innerHTML = statementRowsHtml(view, fmt());
    var totals = el('spTotals');
    if (totals) totals.innerHTML = totalsHtml(view, fmt());
  }

  /*
   * The device's receipts of the supplier not yet marked uploaded, as statement rows, less those
   * whose number the server's statement already carries (`held`, number → true).
   */
  function unsyncedRows(s, from, to, held) {
    var entries = [];
    try {
      entries = history().unsyncedForSupplier(s.id);
    } catch (e) {
      entries = [];
    }
    return Statement.deviceRows(entries, from, to, held);
  }

  function drawDeviceOnly(s, from, to, note) {
    drawView(Statement.buildView(null, from, to, note, unsyncedRows(s, from, to)));
  }

  function loadStatement() {
    var s = current;
    if (!s || loadingStatement) return;
    var from = el('spFrom') ? el('spFrom').value : '';
    var to = el('spTo') ? el('spTo').value : '';
    if (!Statement.periodOk(from, to)) {
      bridge.swalError(TEXT.periodTitle, TEXT.periodBad);
      return;
    }
    if (isLocal(s)) {
      drawDeviceOnly(s, from, to, TEXT.noteLocal);
      return;
    }
    var abilities = bridge.getAbilities() || {};
    if (abilities.statement !== true) {
      drawDeviceOnly(s, from, to, TEXT.noteNoAbility);
      return;
    }
    var token = openToken;
    var btn = el('spLoadBtn');
    loadingStatement = true;
    if (btn) btn.disabled = true;
    var rowsEl = el('spRows');
    if (rowsEl) rowsEl.innerHTML = loadingRow();

    var settle = function (draw) {
      if (token !== openToken) return; // the clerk has opened another statement meanwhile
      loadingStatement = false;
      if (btn && btn.isConnected) btn.disabled = false;
      draw();
    };
    var failed = function (err) {
      settle(function () { drawDeviceOnly(s, from, to, failureNote(err)); });
    };
    var answer;
    try {
      answer = window.VoskReceiveApi.statement(s.id, from, to);
    } catch (e) {
      failed(e);
      return;
    }
    Promise.resolve(answer).then(function (ans) {
      var stmt = Statement.statementOf(ans);
      if (!stmt) {
        failed(null);
        return;
      }
      settle(function () {
        var dev = unsyncedRows(s, from, to, Statement.serverRefs(stmt));
        var view;
        try {
          view = Statement.buildView(stmt, from, to, serverNote(stmt, dev), dev);
          statementRowsHtml(view, fmt());
        } catch (e) {
          view = Statement.buildView(null, from, to, failureNote(e), dev);
        }
        drawView(view);
      });
    }, failed);
  }

  function printStatement() {
    if (!statementView || !current) {
      bridge.swalError(TEXT.printTitle, TEXT.printNoView);
      return;
    }
    bridge.printHtml(printHtml(statementView, current, bridge.companyName(), fmt()));
  }

  // ---- new supplier

  function formValues() {
    var v = function (id) { var e = el(id); return e ? e.value : ''; };
    return { name: v('nsName'), phone: v('nsPhone'), address: v('nsAddress') };
  }

  function newSupplierForm() {
    var abilities = bridge.getAbilities() || {};
    if (abilities.create_supplier === false) {
      bridge.swalError(TEXT.newTitle, TEXT.newNoAbility);
      return Promise.resolve(null);
    }
    var Swal = window.Swal;
    return Swal.fire({
      title: TEXT.newTitle,
      html: '<input id="nsName" class="swal2-input" maxlength="120" placeholder="اسم المورد *" autocomplete="off">' +
        '<input id="nsPhone" class="swal2-input" maxlength="15" dir="ltr" placeholder="التليفون" autocomplete="off">' +
        '<input id="nsAddress" class="swal2-input" maxlength="250" placeholder="العنوان" autocomplete="off">',
      showCancelButton: true,
      confirmButtonText: 'حفظ',
      cancelButtonText: 'رجوع',
      reverseButtons: true,
      focusConfirm: false,
      allowOutsideClick: true,
      onOpen: function () {
        var n = el('nsName');
        if (n) n.focus();
      },
      preConfirm: function () {
        var r = checkNewSupplier(formValues(), suppliers());
        if (r.error) {
          Swal.showValidationMessage(r.error);
          return false;
        }
        return r.value;
      },
    }).then(function (res) {
      if (!res || !res.value || typeof res.value !== 'object') return null;
      var value = res.value;
      return Promise.resolve().then(function () { return bridge.addLocalSupplier(value); }).then(shownCreated, function (e) {
        // nothing was stored, so nothing joins the list
        var why = e && typeof e.message === 'string' && e.message ? e.message : TEXT.newFailedText;
        bridge.swalError(TEXT.newFailedTitle, why);
        return null;
      });
    });
  }

  // The supplier just stored and listed: shown with its statement, and the clerk told.
  function shownCreated(entry) {
    var search = el('spSearch');
    if (search) search.value = '';
    activeIdx = -1;
    drawList();
    openStatement(entry);
    bridge.swalSuccess(TEXT.newSavedTitle, TEXT.newSavedText);
    return entry;
  }

  // ---- frame

  function isOpen() {
    var p = el('suppliersPage');
    return !!(p && p.classList.contains('open'));
  }

  /* The period in the pane's fields when it is a valid one, else null. */
  function chosenPeriod() {
    var from = el('spFrom') ? el('spFrom').value : '';
    var to = el('spTo') ? el('spTo').value : '';
    return Statement.periodOk(from, to) ? { from: from, to: to } : null;
  }

  /*
   * The statement's supplier becomes its entry in the list as it is now. Once the server has
   * created a supplier of this device, the pane drawn for its local record shows the server's
   * supplier instead: its code, its balance and its statement, in the period chosen.
   */
  function followCurrent() {
    if (!current) return;
    current = latest(current);
    if (text(current.id) !== drawnId) openStatement(current, chosenPeriod());
  }

  function open() {
    var p = el('suppliersPage');
    if (!p || !bridge) return;
    p.classList.add('open');
    activeIdx = -1;
    drawList();
    followCurrent();
    var search = el('spSearch');
    if (search) search.focus();
  }

  function close() {
    var p = el('suppliersPage');
    if (!p || !p.classList.contains('open')) return;
    p.classList.remove('open');
    // the receiving screen takes the keyboard back: the focus was on a control no longer shown
    if (bridge && bridge.pageClosed) bridge.pageClosed();
  }

  function refresh() {
    if (!bridge || !isOpen()) return;
    drawList();
    followCurrent();
  }

  /*
   * A supplier created on this device is now the server's (`entry`): wherever the page still
   * holds it by its local id (the statement's supplier, a list row drawn before), it means the
   * server's entry from now on. An open page shows it at once; a closed one when it opens.
   */
  function followSupplier(localId, entry) {
    if (!entry || text(localId).indexOf(LOCAL_PREFIX) !== 0) return;
    followed[text(localId)] = entry;
    if (current && text(current.id) === text(localId)) current = entry;
    refresh();
  }

  function init(b) {
    bridge = b;
    var p = el('suppliersPage');
    if (!p) return;
    p.innerHTML = PAGE_HTML;
    var search = el('spSearch');
    search.addEventListener('input', function () {
      activeIdx = -1;
      drawList();
    });
    search.addEventListener('keydown', onSearchKey);
    el('spList').addEventListener('click', function (ev) {
      var tr = ev.target && ev.target.closest ? ev.target.closest('tr[data-idx]') : null;
      if (!tr) return;
      var i = Number(tr.getAttribute('data-idx'));
      var s = filtered[i];
      if (!s) return;
      setActive(i, false);
      openStatement(s);
    });
    el('spBackBtn').addEventListener('click', close);
    el('spNewBtn').addEventListener('click', function () { newSupplierForm(); });
    el('spNewBtn').hidden = (bridge.getAbilities() || {}).create_supplier === false;
  }

  window.VoskReceiveSuppliersPage = {
    MAX_ROWS: MAX_ROWS,
    TEXT: TEXT,

    init: init,
    open: open,
    close: close,
    isOpen: isOpen,
    refresh: refresh,
    followSupplier: followSupplier,
    newSupplierForm: newSupplierForm,

    // the page's rules, for the controller's checks and the tests
    matchSuppliers: matchSuppliers,
    countLine: countLine,
    listRowsHtml: listRowsHtml,
    serverNote: serverNote,
    failureNote: failureNote,
    statementRowsHtml: statementRowsHtml,
    totalsHtml: totalsHtml,
    printHtml: printHtml,
    checkNewSupplier: checkNewSupplier,
  };
})(window);

/*
 * Page controller — suppliers created on this device, and the suppliers page's wiring.
 *
 * A supplier created here is stored (durably first, see addLocalSupplier) in the list of new
 * suppliers before its entry joins the shared supplier list, so no entry exists without its
 * stored row. Its entry carries the id "local:" + its client id until the server has created
 * it; from then on every place that
 * held the local id (queued and rejected receipts, the history, the shared list, the
 * selection and the suppliers page's statement) holds the server's id. The shared list is
 * the one array the synchronisation owns; entries are added and replaced in it, never the
 * array itself.
 */
// owns: App.LOCAL_ID_PREFIX App.localSupplierEntry App.appendLocalSuppliers App.addLocalSupplier
// owns: App.applySupplierMap App.suppliersPageBridge
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const S = App.state;

  App.LOCAL_ID_PREFIX = App.api().LOCAL_SUPPLIER_PREFIX;

  function text(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  function page() {
    return window.VoskReceiveSuppliersPage;
  }

  function baseOf(v) {
    return App.api().baseKey(text(v));
  }

  App.localSupplierEntry = function localSupplierEntry(ns) {
    return {
      id: App.LOCAL_ID_PREFIX + text(ns.client_request_id),
      client_request_id: ns.client_request_id,
      code: App.LOCAL_SUPPLIER_CODE,
      name: text(ns.name),
      phone: text(ns.phone),
      bal: 0,
      local: true,
      error: ns.error === undefined || ns.error === null ? null : ns.error,
    };
  };

  /*
   * Adds to the shared list the entries of stored new suppliers of the company address in
   * force (or of none) that it does not hold yet, after the server's entries.
   */
  App.appendLocalSuppliers = function appendLocalSuppliers() {
    const base = App.currentBase();
    const held = Object.create(null);
    S.suppliers.forEach(function (s) { if (s) held[text(s.id)] = true; });
    const add = [];
    App.api().loadNewSuppliers().forEach(function (ns) {
      if (!ns || typeof ns !== 'object' || text(ns.client_request_id) === '') return;
      const own = baseOf(ns.base);
      if (own !== '' && own !== base) return;
      const entry = App.localSupplierEntry(ns);
      if (held[entry.id]) return;
      held[entry.id] = true;
      add.push(entry);
    });
    if (add.length) App.addSupplierEntries(add);
  };

  /*
   * Stores a new supplier (name, phone and address as the form checked them) and only then
   * lists it; gives the promise of its entry. The row is in the receipt journal, on disk,
   * before local storage has it (which reaches the disk a moment later), so a kill after the
   * clerk was told it is saved does not lose it: the next start puts it back. A refused write
   * rejects before anything is listed, and the journal's record is taken back; one that cannot
   * be taken back keeps the supplier after all (the next start stores its row).
   */
  App.addLocalSupplier = async function addLocalSupplier(v) {
    const a = App.api();
    const j = window.VoskReceiveJournal;
    const ns = {
      client_request_id: a.makeClientId('sup-'),
      base: App.currentBase(),
      name: text(v && v.name),
      phone: text(v && v.phone),
      address: text(v && v.address),
      created_at: new Date().toISOString(),
    };
    await j.recordSupplier(ns);
    try {
      a.saveNewSuppliers(a.loadNewSuppliers().concat([ns]));
    } catch (e) {
      let takenBack = true;
      try {
        await j.forgetSupplier(ns.client_request_id);
      } catch (again) {
        takenBack = false;
      }
      if (takenBack) throw e;
    }
    const entry = App.localSupplierEntry(ns);
    App.addSupplierEntries([entry]);
    return entry;
  };

  /* The entry a created supplier has until the next download brings the server's own. */
  function mappedEntry(server) {
    const code = text(server.code) === '' ? text(server.id) : text(server.code);
    return { id: server.id, code: code, name: text(server.name), phone: text(server.phone), bal: 0 };
  }

  /*
   * The server has created these suppliers (client id → its supplier): the history, the
   * shared list, the selection and the statement's supplier take the server's id. Queued and
   * rejected receipts were rewritten by the upload itself.
   */
  App.applySupplierMap = function applySupplierMap(map) {
    if (!map || typeof map !== 'object') return;
    const h = App.history();
    Object.keys(map).forEach(function (cid) {
      const server = map[cid];
      if (!server || typeof server !== 'object' || server.id === undefined || server.id === null || server.id === '') return;
      const localId = App.LOCAL_ID_PREFIX + cid;
      h.remapSupplier(localId, server.id, server.code);
      const i = S.suppliers.findIndex(function (s) { return !!s && text(s.id) === localId; });
      const entry = i >= 0 ? mappedEntry(server) : null;
      if (entry) App.replaceSupplierEntry(i, entry);
      if (S.currentSupplier && text(S.currentSupplier.id) === localId) App.setSupplierQuietly(entry);
      page().followSupplier(localId, entry || mappedEntry(server));
    });
  };

  // ---- the suppliers page's bridge ------------------------------------------------------------

  function printHtml(html) {
    const printer = App.capability('printer');
    if (!printer) {
      App.swalError('طباعة الكشف', 'الطباعة غير متاحة على هذا الجهاز');
      return;
    }
    Promise.resolve()
      .then(function () { return printer.printHtml(html); })
      .catch(function (e) {
        App.swalError('فشلت الطباعة', App.errorText(e) || text(e));
      });
  }

  App.suppliersPageBridge = function suppliersPageBridge() {
    return {
      getSuppliers: function () { return S.suppliers; },
      getAbilities: function () {
        return { statement: !!S.abilities && S.abilities.statement === true, create_supplier: App.can('create_supplier') };
      },
      selectForReceiving: function (s) {
        App.selectSupplier(s);
        App.setActive('weight');
      },
      addLocalSupplier: App.addLocalSupplier,
      escHtml: App.escHtml,
      money: App.MONEY,
      swalError: function (title, body) { return App.swalError(title, body); },
      swalSuccess: function (title, body) { return App.swalSuccess(title, body); },
      companyName: function () {
        const e = App.el('hdrCompany');
        const t = e ? text(e.textContent).trim() : '';
        return t === '—' ? '' : t;
      },
      printHtml: printHtml,
      pageClosed: function () {
        App.focusSupplierSearch().catch(function (e) { if (window.console) console.error(e); });
      },
    };
  };

  App.provide('suppliersPage', {
    open: function () { page().open(); },
    isOpen: function () { return page().isOpen(); },
    refresh: function () { page().refresh(); },
    appendLocalSuppliers: App.appendLocalSuppliers,
    applySupplierMap: App.applySupplierMap,
  });

  App.init('suppliers', function () {
    page().init(App.suppliersPageBridge());
  });
})();

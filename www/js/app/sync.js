/*
 * Page controller — synchronisation with the server, and putting a downloaded or
 * cached catalog and a bootstrap answer on the screen.
 *
 * One synchronisation at a time: it uploads first (new suppliers, shift rows, queued
 * receipts) and downloads after, even when the upload failed, so that the balances it
 * downloads already hold what it just uploaded. A download goes on the screen even when the
 * device cannot keep it, but only one that is also kept marks the uploaded receipts as held
 * in the server balance (on disk) and drops the device's own prices: otherwise a restart from
 * the older kept catalog would show balances without those receipts. Every answer is checked
 * for its shape by the server client first; one it refuses leaves everything as it was.
 */
// owns: App.toItemEntry App.toSupplierEntry App.addSupplierEntries App.replaceSupplierEntry App.applyPull
// owns: App.applyBootstrap App.markSyncedNow App.storeCatalog App.HELD_FOR_OTHERS_TEXT App.tellHeldForOthers
// owns: App.syncProblems App.syncReportText App.CATALOG_NOT_KEPT_TEXT App.BAD_ANSWER_TITLE App.isBadAnswer
// owns: App.replayJournal App.DB_LOST_TITLE App.journalReopened App.droppedProblems App.runSync App.syncSettled
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const el = App.el;
  const S = App.declareState('sync', {
    // `items` and `suppliers` stay the same arrays for the whole life of the page: holders of
    // them (the suppliers page) see every new catalog
    items: [],
    suppliers: [],
    cashBoxes: [],
    stores: [],
    // the pending result of the synchronisation under way, or null
    syncRunning: null,
  });

  const api = App.api;
  const history = App.history;

  // ---- list entries -----------------------------------------------------------------------

  App.toItemEntry = function toItemEntry(r) {
    r = r || {};
    const unit = Number(r.unit_price);
    return {
      id: r.id,
      name: r.name === null || r.name === undefined ? '' : String(r.name),
      hasFactor: r.has_factor === true,
      unitPrice: Number.isFinite(unit) ? unit : 0,
    };
  };

  App.toSupplierEntry = function toSupplierEntry(r) {
    r = r || {};
    const code = r.code === null || r.code === undefined || r.code === '' ? r.id : r.code;
    const bal = Number(r.balance);
    const pl = r.price_list_id === null || r.price_list_id === undefined ? null : Number(r.price_list_id);
    return {
      code: code === null || code === undefined ? '' : String(code),
      name: r.name === null || r.name === undefined ? '' : String(r.name),
      phone: r.phone === null || r.phone === undefined ? '' : String(r.phone),
      bal: Number.isFinite(bal) ? bal : 0,
      id: r.id,
      price_list_id: pl === null || Number.isNaN(pl) ? null : pl,
    };
  };

  function refill(list, rows) {
    list.length = 0;
    rows.forEach(function (r) { list.push(r); });
  }

  /* Appends entries to the supplier list, in place (suppliers created on this device). */
  App.addSupplierEntries = function addSupplierEntries(entries) {
    (Array.isArray(entries) ? entries : []).forEach(function (e) { S.suppliers.push(e); });
  };

  /* Replaces the supplier list's entry at index i, in place (a created supplier's new entry). */
  App.replaceSupplierEntry = function replaceSupplierEntry(i, entry) {
    if (i >= 0 && i < S.suppliers.length) S.suppliers[i] = entry;
  };

  function suppliersPageRefresh() {
    const page = App.capability('suppliersPage');
    if (page && page.isOpen()) page.refresh();
  }

  /*
   * Puts a downloaded or kept catalog into the lists; the receiving screen re-selects its
   * item and the picker its supplier on `catalog-applied`.
   */
  App.applyPull = function applyPull(pull) {
    pull = pull || {};
    refill(S.items, (Array.isArray(pull.items) ? pull.items : []).map(App.toItemEntry));
    refill(S.suppliers, (Array.isArray(pull.suppliers) ? pull.suppliers : []).map(App.toSupplierEntry));
    // the suppliers created on this device and not yet uploaded join the list
    const page = App.capability('suppliersPage');
    if (page) page.appendLocalSuppliers();
    if (Array.isArray(pull.cash_boxes)) S.cashBoxes = pull.cash_boxes.slice();
    if (Array.isArray(pull.stores)) S.stores = pull.stores.slice();

    App.emit('catalog-applied', { pull: pull });
    suppliersPageRefresh();

    const settings = pull.settings && typeof pull.settings === 'object' ? pull.settings : {};
    if (settings.purchase_receiving_factor_price !== undefined && settings.purchase_receiving_factor_price !== null) {
      App.setFactorPrice(settings.purchase_receiving_factor_price);
    }
  };

  App.applyBootstrap = function applyBootstrap(boot) {
    boot = boot && typeof boot === 'object' ? boot : {};
    const settings = boot.settings && typeof boot.settings === 'object' ? boot.settings : {};
    if (settings.purchase_receiving_factor_price !== undefined && settings.purchase_receiving_factor_price !== null) {
      App.setFactorPrice(settings.purchase_receiving_factor_price);
    }
    if (boot.company_name) {
      try {
        api().saveSession({ companyName: boot.company_name });
      } catch (e) {
        App.reportStorageFailure(e);
      }
    }
    App.applyAbilities(boot.abilities);
    App.showApp(boot);
  };

  App.markSyncedNow = function markSyncedNow() {
    const a = api();
    history().markSyncedFromOutbox(a.awaitingUpload());
  };

  /*
   * Keeps the downloaded catalog on the device and tells whether it was kept. The catalog is
   * written behind to the browser database, so the write counts as kept only once the store
   * has taken it; a store that answers false or fails means the kept catalog is the older one.
   */
  App.storeCatalog = async function storeCatalog(pull) {
    const a = api();
    try {
      if ((await a.saveCatalog(pull)) === false) return { ok: false, error: null };
      if ((await a.flushCatalogStore()) === false) return { ok: false, error: null };
      return { ok: true, error: null };
    } catch (e) {
      return { ok: false, error: e };
    }
  };

  /*
   * The supplier map of an upload that failed after the server had already created the new
   * suppliers: the upload hands what its answered requests did on with its error.
   */
  function partialSupplierMap(err) {
    const partial = err && typeof err === 'object' ? err.pushResult : null;
    const map = partial && typeof partial === 'object' ? partial.supplier_map : null;
    return map && typeof map === 'object' && Object.keys(map).length ? map : null;
  }

  App.HELD_FOR_OTHERS_TEXT = 'إيصالات مستخدم آخر بانتظار دخوله';

  /*
   * After a login: tells the clerk of receipts another user saved on this device and has not
   * uploaded. They wait for that user's login (the server would take them as this user's).
   * Gives the dialog's promise, or null when there are none.
   */
  App.tellHeldForOthers = function tellHeldForOthers() {
    const n = api().heldForOthers();
    if (!n) return null;
    return App.showWhenIdle(function () {
      return App.swalMsg({
        icon: 'info',
        title: App.HELD_FOR_OTHERS_TEXT,
        text: 'على هذا الجهاز ' + n + ' إيصال سجّلها مستخدم آخر ولم تُرفع بعد. لا تُرفع باسمك: تبقى محفوظة ' +
          'وتُرفع عندما يسجّل من حفظها الدخول ويزامن، أو باسمك إن اخترت ذلك من الإعدادات › بيانات لم تُرفع.',
      });
    });
  };

  // ---- report --------------------------------------------------------------------------------

  App.syncProblems = function syncProblems(push, pushError, extra) {
    const out = [];
    if (pushError) out.push('الرفع فشل: ' + App.errorText(pushError));
    if (push) {
      const n = Array.isArray(push.rejected) ? push.rejected.length : 0;
      if (n > 0) out.push('عمليات رفضها السيرفر: ' + n + ' — التفاصيل في الإعدادات › بيانات لم تُرفع');
      (Array.isArray(push.supplier_errors) ? push.supplier_errors : []).forEach(function (e) {
        out.push('مورد جديد مرفوض: ' + ((e && e.message) || ''));
      });
      (Array.isArray(push.shift_errors) ? push.shift_errors : []).forEach(function (e) {
        out.push('وردية مرفوضة: ' + ((e && e.message) || ''));
      });
    }
    return out.concat(extra || []);
  };

  App.syncReportText = function syncReportText(pull, push, problems, outboxCount) {
    const mapCount = push && push.supplier_map && typeof push.supplier_map === 'object'
      ? Object.keys(push.supplier_map).length : 0;
    const lines = [
      'سحب — أصناف: ' + pull.item_count + ' · موردين: ' + pull.supplier_count,
      'رفع — مقبول: ' + (push ? Number(push.accepted) || 0 : 0) + ' · موردين جدد: ' + mapCount +
        ' · متبقي بالطابور: ' + outboxCount,
    ];
    if (push && push.prices_reset) lines.push('الأسعار المحلية اتلغت ورجعت أسعار السيرفر');
    if (problems.length) {
      lines.push('');
      problems.forEach(function (p) { lines.push(p); });
    }
    return lines.join('\n');
  };

  function report(text, hasProblems, silent) {
    if (hasProblems) {
      App.showWhenIdle(function () {
        return App.swalMsg({ icon: 'warning', title: 'تمت المزامنة مع ملاحظات', html: App.preHtml(text) });
      });
    } else if (!silent) {
      App.showWhenIdle(function () { return App.swalSuccess('تمت المزامنة', text); });
    }
  }

  /* Device prices are gone: the factor label, the item buttons and the rate follow. */
  function refreshPricing() {
    App.updateFactorPriceLabel();
    App.emit('prices-changed');
  }

  /* The uploaded receipts are now in the pulled balances: shown balances are computed again. */
  function refreshBalances() {
    App.emit('balances-changed');
    suppliersPageRefresh();
  }

  /* The server's ids of the suppliers it created go to the suppliers page's list. */
  function applySupplierMap(map) {
    const page = App.capability('suppliersPage');
    if (page && map) page.applySupplierMap(map);
  }

  App.CATALOG_NOT_KEPT_TEXT = 'تعذّر حفظ البيانات المسحوبة على الجهاز — تعمل الشاشة بها الآن، وبعد إعادة التشغيل تعود ' +
    'بيانات آخر مزامنة محفوظة حتى تنجح مزامنة تُحفظ';
  App.BAD_ANSWER_TITLE = 'استجابة غير صالحة من الخادم';

  /* An answer of the server refused for its shape: said even after a silent synchronisation. */
  App.isBadAnswer = function isBadAnswer(e) {
    return !!(e && typeof e === 'object' && e.badAnswer === true);
  };

  /* What the journal's replay reads and writes of the stored lists, and nothing more of the API. */
  function journalQueues() {
    const a = api();
    return {
      loadOutbox: a.loadOutbox,
      saveOutbox: a.saveOutbox,
      loadRejected: a.loadRejected,
      awaitingUpload: a.awaitingUpload,
      loadNewSuppliers: a.loadNewSuppliers,
      saveNewSuppliers: a.saveNewSuppliers,
      remapCreatedSuppliers: a.remapCreatedSuppliers,
      baseKey: a.baseKey,
      rowBase: a.rowBase,
    };
  }

  /*
   * Opens the receipt journal and puts back what local storage lost of it: at start-up the
   * shifts, the new suppliers and the receipts of earlier runs; before each upload the
   * receipts the outbox could not take at start. Never fails; a refused write is said once the
   * screen is free.
   */
  App.replayJournal = async function replayJournal() {
    const j = window.VoskReceiveJournal;
    await j.open();
    const r = await j.replay(journalQueues(), history(), window.VoskReceiveShift);
    if (r.error) App.reportStorageFailure(r.error);
    return r;
  };

  App.DB_LOST_TITLE = 'أعد تشغيل المحطة';

  /*
   * The journal was opened again after the engine lost its database process: what local storage
   * lost with it goes back now, from the journal, before the clerk's next save is counted on. When
   * it could not be opened again the clerk is told, once until it opens, that the terminal must
   * start again. What the screen shows of the history (today's figures, the shift's, the balances)
   * is drawn again from what is back.
   */
  let dbLostTold = false;
  App.journalReopened = function journalReopened(ok, error) {
    if (ok) {
      dbLostTold = false;
      App.replayJournal().then(function () {
        App.showNextReceiptNo();
        App.emit('stores-restored');
      }).catch(function (e) { if (window.console) console.error(e); });
      return;
    }
    if (dbLostTold) return;
    dbLostTold = true;
    App.showWhenIdle(function () {
      return App.swalError(App.DB_LOST_TITLE, App.errorText(error) + '\n' +
        'لا تُحفظ الإيصالات حتى تُغلق المحطة وتُشغَّل من جديد؛ ما حُفظ قبل ذلك محفوظ.');
    });
  };

  /* What a download or an upload left out of the answers it took, as lines of the report. */
  App.droppedProblems = function droppedProblems(pull, push) {
    const out = [];
    const d = pull && pull.dropped ? pull.dropped : {};
    const parts = [['أصناف', d.items], ['موردين', d.suppliers], ['خزائن', d.cash_boxes], ['مخازن', d.stores]]
      .filter(function (p) { return Number(p[1]) > 0; })
      .map(function (p) { return p[0] + ': ' + p[1]; });
    if (parts.length) out.push('صفوف من السيرفر بدون معرّف صالح لم تُؤخذ — ' + parts.join(' · '));
    const bad = pull && Array.isArray(pull.bad_settings) ? pull.bad_settings : [];
    if (bad.length) {
      out.push('إعدادات من السيرفر قيمتها غير صالحة بقيت على آخر قيمة سليمة: ' + bad.map(window.VoskReceiveAnswers.fieldName).join('، '));
    }
    if (push && Number(push.dropped_entries) > 0) {
      out.push('ردود غير مقروءة في الرفع: ' + push.dropped_entries + ' — تُرسل بياناتها مرة أخرى في المزامنة القادمة');
    }
    return out;
  };

  async function syncOnce(silent) {
    const a = api();
    const baseAtStart = App.currentBase();
    // every request of this synchronisation goes under the login that started it, and none once it has ended
    const under = { login: a.currentLogin() };
    let push = null;
    let pushError = null;
    try {
      // receipts of an earlier run that the outbox could not take at start go with this upload
      await App.replayJournal();
      try {
        push = (await a.pushOutbox(50, under)) || {};
      } catch (e) {
        pushError = e === undefined || e === null ? new Error('') : e;
      }

      // the durable copies of what the server now has stay until a start reads the synced
      // marks back from the disk: a kill can still roll local storage back to before them
      App.markSyncedNow();
      const j = window.VoskReceiveJournal;
      // what the server now holds is never put back into the outbox, whatever the history later prunes
      await j.markUploaded(history().syncedIds());
      const created = push ? push.supplier_map : partialSupplierMap(pushError);
      await j.markSuppliersCreated(created);
      applySupplierMap(created);

      // An upload whose answer was lost (twice: it is sent again at once) may be on the server or
      // not: the balances of a download now would hold it or not, and the device, counting it
      // as its own, could count it twice. The download waits for an answer, which the next
      // synchronisation's upload gets; until then the kept balances, downloaded before it was
      // sent, stand beside the device's own receipts.
      if (pushError && (pushError.inDoubt === true || pushError.loginEnded === true)) throw pushError;

      const pull = await a.pullAll(200, under);
      if (App.currentBase() !== baseAtStart) {
        // the clerk changed the company address meanwhile: this catalog is another company's
        throw new Error('تغيّر رابط الشركة أثناء المزامنة — أعد المزامنة');
      }

      const extra = App.droppedProblems(pull, push);
      const kept = await App.storeCatalog(pull);
      const h = history();
      // the download is on the screen either way, so that the clerk can work
      App.applyPull(pull);
      if (kept.ok) {
        const inBalance = h.syncedIds();
        h.markBalanceIncluded(inBalance);
        await j.markInBalance(inBalance);
        refreshBalances();
        if (push) {
          const had = App.hasPriceOverrides();
          App.clearPriceOverrides();
          if (had && !silent) push.prices_reset = true;
          refreshPricing();
        }
      } else {
        // Not kept: a restart shows the older kept catalog, whose balances lack the receipts
        // uploaded since. Their stored marks stay as they are, so the balances are right then;
        // for this run they count as held in the balances on screen. The device's own prices
        // stay for the same reason.
        h.includeInShownBalance(h.syncedIds());
        refreshBalances();
        const why = App.errorText(kept.error);
        extra.push(App.CATALOG_NOT_KEPT_TEXT + (why ? ': ' + why : ''));
      }

      App.emit('synced', { ok: true });
      App.setConn(true);

      const problems = App.syncProblems(push, pushError, extra);
      let text = App.syncReportText(pull, push, problems, a.forUpload(a.loadOutbox()).length);
      const held = a.heldForOthers();
      if (held > 0) text += '\n' + App.HELD_FOR_OTHERS_TEXT + ': ' + held;
      report(text, problems.length > 0, silent);
      App.checkStorageUsage();
    } catch (err) {
      // the login it ran under has ended: nothing of it concerns the screen now
      if (err && typeof err === 'object' && err.loginEnded === true) throw err;
      App.setConn(false);
      try {
        App.emit('synced', { ok: false });
      } catch (e) { /* the failure below is what the clerk needs to see */ }
      // a refused write of the device's storage is said even in a silent one: the clerk has
      // to free room before receipts stop being saved
      if (!silent || App.isStorageWriteError(err) || App.isBadAnswer(err)) {
        const text = App.errorText(err) || 'تحقق من الاتصال';
        App.showWhenIdle(function () { return App.swalError('فشل المزامنة', text); });
      }
      App.checkStorageUsage();
      throw err;
    }
  }

  /* Resolves once no synchronisation runs (its outcome is its caller's). */
  App.syncSettled = function syncSettled() {
    return S.syncRunning ? S.syncRunning.then(function () {}, function () {}) : Promise.resolve();
  };

  App.runSync = function runSync(opts) {
    if (S.syncRunning) return S.syncRunning;
    const silent = !!(opts && opts.silent);
    const btn = el('syncBtn');
    if (btn) btn.classList.add('sync-spin');
    const run = syncOnce(silent);
    S.syncRunning = run.finally(function () {
      if (btn) btn.classList.remove('sync-spin');
      S.syncRunning = null;
    });
    return S.syncRunning;
  };
})();

/*
 * Page controller — the company address, login and the offline-first start of the page
 * (logout is the settings page's).
 *
 * With a stored login and a kept catalog the shell opens at once from the device's data and
 * the server is asked afterwards. Answers that arrive after the clerk logged out, logged in
 * again or changed the company address are dropped: `authEpoch` moves on at each of those,
 * and a request remembers the epoch, address and token it was sent under.
 */
// owns: App.bumpAuth App.authSnapshot App.pickData App.normalizeBaseUrl App.checkBaseUrl
// owns: App.companyLabelFromUrl App.showGate App.showApp App.saveDomain App.openDomainGate App.keepBoot
// owns: App.doLogin App.bootGate App.UPDATE_CHECK_DELAY_MS App.startupTail App.initGates App.RESTART_NOTICE
// owns: App.restartedReceipts App.showRestartNotice App.start
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const el = App.el;
  const S = App.declareState('startup', {
    // bumped whenever the login or the company address changes, so answers to requests sent
    // before the change can tell they no longer apply
    authEpoch: 0,
    loginBusy: false,
  });

  const api = App.api;

  function setText(id, text) {
    const e = el(id);
    if (e) e.textContent = text;
  }

  App.bumpAuth = function bumpAuth() {
    S.authEpoch += 1;
    return S.authEpoch;
  };

  /* A check that the login and address a request was sent under are still the ones in force. */
  App.authSnapshot = function authSnapshot() {
    const epoch = S.authEpoch;
    const s = App.loadSession();
    const base = s.baseUrl;
    const token = s.token;
    return function stillCurrent() {
      if (epoch !== S.authEpoch) return false;
      const now = App.loadSession();
      return now.baseUrl === base && now.token === token;
    };
  };

  App.pickData = function pickData(answer) {
    if (answer && typeof answer === 'object' && answer.data !== undefined && answer.data !== null) return answer.data;
    return answer;
  };

  // ---- the company address -----------------------------------------------------------------

  /* The typed company address as it is kept ('' when it is empty or refused: see checkBaseUrl). */
  App.normalizeBaseUrl = function normalizeBaseUrl(typed) {
    const c = api().companyAddress(typed);
    return c.base || '';
  };

  /* {base} or {error}: the typed address checked at the gate (VoskReceiveApi.companyAddress). */
  App.checkBaseUrl = function checkBaseUrl(typed) {
    return api().companyAddress(typed);
  };

  /* The company's address as a name, until the server gives one: the host with its port when it
     has one (two companies on one host differ by it), "www." left out. */
  App.companyLabelFromUrl = function companyLabelFromUrl(u) {
    const text = u === null || u === undefined ? '' : String(u);
    try {
      const host = new URL(text).host.replace(/^www\./i, '');
      return host || text;
    } catch (e) {
      return text || '—';
    }
  };

  // ---- layers --------------------------------------------------------------------------------

  App.showGate = function showGate(which) {
    const d = el('gateDomain');
    const l = el('gateLogin');
    if (d) d.classList.toggle('open', which === 'domain');
    if (l) l.classList.toggle('open', which === 'login');
    const shell = el('appShell');
    if (shell) shell.classList.remove('ready');
  };

  App.showApp = function showApp(boot) {
    const d = el('gateDomain');
    const l = el('gateLogin');
    if (d) d.classList.remove('open');
    if (l) l.classList.remove('open');
    const shell = el('appShell');
    if (shell) shell.classList.add('ready');
    const s = App.loadSession();
    const company = (boot && boot.company_name) || App.companyLabelFromUrl(s.baseUrl || '');
    App.setCompanyLabel(company);
    setText('loginCompanyLabel', company);
    // the shift chip and today's log are drawn again, and the supplier search takes the focus
    App.emit('shell-shown');
  };

  // ---- gates -----------------------------------------------------------------------------------

  App.saveDomain = function saveDomain() {
    const input = el('domainInput');
    const typed = input ? input.value : '';
    const checked = App.checkBaseUrl(typed);
    if (!checked.base) {
      if (checked.empty) return App.swalError('رابط الشركة', checked.error);
      return App.swalError('رابط غير صالح', checked.error);
    }
    const base = checked.base;
    const before = App.loadSession().baseUrl;
    // another spelling of the address in force is the same company
    const same = !!before && api().sameBase(before, base);
    const patch = { baseUrl: base, token: null, user: null };
    // the name of the previous company must not stand for another address
    if (!same) patch.companyName = null;
    try {
      // what waits for the previous company stays its own: it goes up only to that address
      if (before && !same) api().stampQueues(before);
      api().saveSession(patch);
    } catch (e) {
      return App.swalError('تعذّر الحفظ على الجهاز', App.errorText(e) || App.STORAGE_FULL_TEXT);
    }
    App.bumpAuth();
    setText('loginCompanyLabel', App.companyLabelFromUrl(base));
    if (input) input.value = base;
    // a password typed for the previous company address must not go to this one
    const pass = el('loginPass');
    if (pass) pass.value = '';
    App.showGate('login');
    const email = el('loginEmail');
    const told = App.tellWaitingElsewhere();
    // the cursor goes to the login once the dialog has handed the focus back
    if (told) told.then(App.whenFocusReturned).then(function () { if (email) email.focus(); });
    else if (email) email.focus();
    return undefined;
  };

  App.openDomainGate = function openDomainGate() {
    const input = el('domainInput');
    if (input) input.value = App.loadSession().baseUrl || '';
    // a start-up answer still under way must not take the clerk away from this gate
    App.bumpAuth();
    App.showGate('domain');
    if (input) input.focus();
  };

  /* Keeps a bootstrap answer for offline starts; a catalog that cannot be written is no failure. */
  App.keepBoot = async function keepBoot(boot) {
    try {
      await api().saveCatalogBoot(boot);
    } catch (e) { /* the screen goes on with the answer in memory */ }
  };

  App.doLogin = async function doLogin() {
    if (S.loginBusy) return;
    const sess = App.loadSession();
    const domainInput = el('domainInput');
    const base = App.normalizeBaseUrl(sess.baseUrl) || App.normalizeBaseUrl(domainInput ? domainInput.value : '');
    const email = el('loginEmail');
    const pass = el('loginPass');
    const user = email ? email.value.trim() : '';
    const password = pass ? pass.value : '';
    if (!base) {
      App.swalError('رابط الشركة', 'سجّل رابط الشركة أولاً');
      App.showGate('domain');
      return;
    }
    if (!user || !password) {
      App.swalError('بيانات الدخول', 'أدخل المستخدم وكلمة المرور');
      return;
    }
    const btn = el('loginBtn');
    S.loginBusy = true;
    if (btn) btn.disabled = true;
    try {
      try {
        api().saveSession({ baseUrl: base });
      } catch (e) {
        App.swalError('تعذّر الحفظ على الجهاز', App.errorText(e) || App.STORAGE_FULL_TEXT);
        return;
      }
      const epoch = App.bumpAuth();
      let boot;
      try {
        await api().login(user, password, App.DEVICE_NAME);
        if (epoch !== S.authEpoch) return;
        boot = App.pickData(await api().bootstrap());
      } catch (e) {
        if (epoch !== S.authEpoch) return;
        App.swalError('فشل الدخول', App.errorText(e) || 'تحقق من البيانات والاتصال');
        App.showGate('login');
        return;
      }
      if (epoch !== S.authEpoch) return;
      await App.keepBoot(boot);
      if (epoch !== S.authEpoch) return;
      App.applyBootstrap(boot);
      try {
        await App.runSync({ silent: true });
      } catch (e) {
        // a refused storage write has been said by the synchronisation itself
        if (!App.isStorageWriteError(e)) App.swalError('فشل المزامنة', App.errorText(e) || 'الدخول نجح لكن السحب فشل');
      }
      if (epoch === S.authEpoch) App.tellHeldForOthers();
    } finally {
      S.loginBusy = false;
      if (btn) btn.disabled = false;
    }
  };

  // ---- start-up ----------------------------------------------------------------------------------

  /*
   * The start-up decision. Gives the promise of the bootstrap's handling (tests and nobody
   * else wait for it); the start-up tail does not wait.
   */
  App.bootGate = async function bootGate() {
    // the token is kept apart from the session record (see VoskReceiveApi.loadToken)
    await api().loadToken();
    const sess = App.loadSession();
    if (!sess.baseUrl) {
      App.showGate('domain');
      return;
    }
    const domainInput = el('domainInput');
    if (domainInput) domainInput.value = sess.baseUrl;
    setText('loginCompanyLabel', sess.companyName || App.companyLabelFromUrl(sess.baseUrl));
    if (!sess.token) {
      App.showGate('login');
      return;
    }

    let cache = null;
    try {
      cache = await api().loadCatalog();
    } catch (e) {
      cache = null;
    }
    if (cache) {
      if (cache.boot) App.applyBootstrap(cache.boot);
      else App.showApp();
      App.applyPull(cache);
      timing(function (p) { p.measure('startup-shell-from-cache'); });
    }

    const stillCurrent = App.authSnapshot();
    let answer;
    try {
      answer = await api().bootstrap();
    } catch (err) {
      if (!stillCurrent()) return;
      if (err && (err.status === 401 || err.status === 403)) {
        try {
          api().saveSession({ token: null });
        } catch (e) {
          App.reportStorageFailure(e);
        }
        App.bumpAuth();
        App.showGate('login');
        if (err.status === 403) App.swalError('لا يمكن الدخول', App.errorText(err));
        return;
      }
      App.setConn(false);
      if (!cache) App.showGate('login');
      if (err && err.badAnswer) {
        // the server answered, but nothing of the answer was taken: the clerk has to know why
        App.swalError(App.BAD_ANSWER_TITLE, App.errorText(err));
      } else if (!cache) {
        App.swalError('تعذّر الاتصال', 'لا توجد بيانات محفوظة على الجهاز بعد — اتصل بالإنترنت وسجّل الدخول أول مرة');
      }
      return;
    }
    if (!stillCurrent()) return;
    const boot = App.pickData(answer);
    await App.keepBoot(boot);
    if (!stillCurrent()) return;
    App.applyBootstrap(boot);
    App.runSync({ silent: true }).catch(function () { /* the chip shows offline */ });
  };

  function safely(fn) {
    try {
      Promise.resolve(fn()).catch(function () {});
    } catch (e) {
      if (window.console) console.error(e);
    }
  }

  /*
   * Timing marks for the start-up benchmark; a web view without the timing API starts all
   * the same.
   */
  function timing(fn) {
    try {
      if (window.performance) fn(window.performance);
    } catch (e) { /* timing is never part of the start */ }
  }

  App.UPDATE_CHECK_DELAY_MS = 5000;

  /*
   * Runs right after the decision, whichever screen shows and without waiting for the server:
   * the next receipt number, today's log and the focus follow `started`; the scale is asked
   * to connect and the update check comes 5 s later.
   */
  App.startupTail = function startupTail() {
    safely(function () { App.emit('started'); });
    const scale = App.capability('scale');
    if (scale) {
      safely(function () { return scale.refreshScaleButton(); });
      safely(function () { return scale.connectScale(true); });
    }
    setTimeout(function () {
      const updater = App.capability('updater');
      if (updater) safely(function () { return updater.checkForUpdate(false); });
    }, App.UPDATE_CHECK_DELAY_MS);
  };

  App.initGates = function initGates() {
    App.listen('domainSaveBtn', 'click', function () { App.saveDomain(); });
    App.listen('domainInput', 'keydown', function (ev) {
      if (ev.key !== 'Enter') return;
      ev.preventDefault();
      App.saveDomain();
    });
    App.listen('loginBtn', 'click', function () { App.doLogin(); });
    App.listen('loginPass', 'keydown', function (ev) {
      if (ev.key !== 'Enter') return;
      ev.preventDefault();
      App.doLogin();
    });
    App.listen('changeDomainBtn', 'click', function () { App.openDomainGate(); });
  };

  /*
   * A start after the engine's page process ended: the host loads the page again with the mark
   * `restarted=1` in its address. The start is the same as any other (the journal, the kept
   * catalog, the open shift and the queues all come from the device); the clerk is told once,
   * when the screen is free, that what was saved is all there and what was only typed is not.
   * The mark is taken off the address at once, so a later reload of this page is an ordinary start.
   *
   * A page that ends right after a click on save may have saved the receipt without the clerk
   * ever seeing it said: the journal's write completes in the engine's storage process, and the
   * start puts the receipt back, or the outbox had it but the dialog never showed. The notice
   * names those receipts (number, supplier, amount), so that the clerk, whose entry is gone from
   * the screen, does not enter the same delivery again: each that the start put back from the
   * journal, and the one whose saved dialog the clerk had not closed (save.js keeps its mark).
   */
  App.RESTART_NOTICE = Object.freeze({
    title: 'أُعيد تشغيل الشاشة',
    text: 'توقفت شاشة المحطة فجأة فأُعيد تشغيلها. كل ما حُفظ على الجهاز باقٍ ولم يُفقد منه شيء. ' +
      'أما الإدخال الذي كان مكتوباً ولم يُحفظ فقد ضاع: أدخله من جديد.',
    saved: 'توقفت شاشة المحطة فجأة فأُعيد تشغيلها. كل ما حُفظ على الجهاز باقٍ ولم يُفقد منه شيء، ومنه هذه الإيصالات ' +
      'التي حُفظت قبل التوقف مباشرة — لا تُدخلها مرة أخرى:',
    typed: 'أما الإدخال الذي كان مكتوباً ولم يُحفظ فقد ضاع: أدخله من جديد.',
  });

  /*
   * The receipts a restart notice names stay named until the clerk closes it: a page that ends
   * before then (a second failure) names them again at its next start. Kept in local storage,
   * which a page that ends does not take with it; a refused write is no failure (the notice still
   * names what this start knows of).
   */
  const NAMED_KEY = 'vosk-receive-restart-named-v1';

  function keptNamed() {
    try {
      const list = JSON.parse(window.localStorage.getItem(NAMED_KEY) || '[]');
      return Array.isArray(list) ? list : [];
    } catch (e) {
      return [];
    }
  }

  function keepNamed(list) {
    try {
      if (list && list.length) window.localStorage.setItem(NAMED_KEY, JSON.stringify(list));
      else window.localStorage.removeItem(NAMED_KEY);
    } catch (e) { /* see above */ }
  }

  /*
   * The receipts a restart names, oldest first: those a notice not yet closed named, those the
   * start put back, and the one saved with its dialog not yet closed (`unconfirmed`, its id) when
   * the history holds it.
   */
  App.restartedReceipts = function restartedReceipts(unconfirmed) {
    const out = [];
    const seen = Object.create(null);
    const add = function (r) {
      if (!r || r.client_request_id == null || seen[r.client_request_id]) return;
      seen[r.client_request_id] = true;
      out.push({ client_request_id: String(r.client_request_id), receipt_no: r.receipt_no, supplier_name: r.supplier_name, amount: r.amount });
    };
    keptNamed().forEach(add);
    try {
      window.VoskReceiveJournal.putBack().forEach(add);
    } catch (e) { /* nothing put back can be told */ }
    if (unconfirmed) {
      try {
        add(App.history().load().find(function (r) { return r && String(r.client_request_id) === unconfirmed; }));
      } catch (e) { /* the history cannot be read: the journal's are told */ }
    }
    return out;
  };

  App.showRestartNotice = function showRestartNotice(receipts) {
    const N = App.RESTART_NOTICE;
    if (!receipts || !receipts.length) return App.swalInfo(N.title, N.text);
    const rows = receipts.map(function (r) {
      return '<tr><td dir="ltr">' + App.escHtml(r.receipt_no) + '</td><td>' + App.escHtml(r.supplier_name) + '</td><td>' +
        App.MONEY(r.amount) + ' ' + App.CURRENCY + '</td></tr>';
    }).join('');
    return App.swalInfo(N.title, '', '<p class="rc-lead">' + App.escHtml(N.saved) + '</p><table>' + rows + '</table>' +
      '<p class="rc-note">' + App.escHtml(N.typed) + '</p>');
  };

  function takeRestartMark() {
    try {
      const loc = window.location;
      if (new URLSearchParams(loc.search).get('restarted') !== '1') return false;
      window.history.replaceState(window.history.state, '', loc.pathname + loc.hash);
      return true;
    } catch (e) {
      return false;
    }
  }

  /*
   * The whole start of the page: the scripts' start functions in their listed order, the kept
   * catalog, then the decision and the tail. Gives the promise of the decision.
   */
  App.start = async function start() {
    const restarted = takeRestartMark();
    // the machine's zone is asked for while the kept catalog is read; nothing shows or stores a
    // local day before it is in (the shell's first clock tick, hidden until the decision below,
    // is read again then)
    const zone = App.loadTimeZone();
    // the receipt journal opens, and the login's token is read, while the kept catalog is read,
    // not after it
    let journalOpened = Promise.resolve(true);
    try {
      journalOpened = Promise.resolve(window.VoskReceiveJournal.open()).catch(function () { return true; });
    } catch (e) {
      if (window.console) console.error(e);
    }
    safely(function () { return api().loadToken(); });
    window.VoskReceiveJournal.onReopen(App.journalReopened);
    App.runInits();
    timing(function (p) { p.mark('catalog-init-start'); });
    try {
      await api().initCatalogStore();
    } catch (e) { /* no kept catalog can be read: the page starts as without one */ }
    timing(function (p) { p.measure('catalog-init', 'catalog-init-start'); });
    if (zone) {
      timing(function (p) { p.mark('zone-start'); });
      await zone;
      timing(function (p) { p.measure('zone', 'zone-start'); });
    }
    // receipts saved before a kill that local storage lost are back before anything reads it
    timing(function (p) { p.mark('journal-start'); });
    try {
      await App.replayJournal();
    } catch (e) { /* replayJournal says what it could not do */ }
    // every start takes the mark of a save the clerk had not seen through; a restart tells it
    const unconfirmed = App.takeUnconfirmedSave();
    timing(function (p) { p.measure('journal-replay', 'journal-start'); });
    // a device whose storage does not open (a full disk) would start as a new one and keep
    // nothing saved: the host ends the terminal with its message instead
    if (!(await journalOpened) && (await App.tellStorageUnavailable())) return new Promise(function () {});
    let decided;
    try {
      decided = App.bootGate();
    } catch (e) {
      decided = Promise.reject(e);
    }
    App.startupTail();
    App.checkStorageUsage();
    if (restarted) {
      const named = App.restartedReceipts(unconfirmed);
      keepNamed(named);
      App.showWhenIdle(function () { return App.showRestartNotice(named); }).then(function () { keepNamed([]); });
    } else {
      // a start that is not a restart tells nothing: what an earlier notice named is done with
      keepNamed([]);
    }
    const measureEnd = function () { timing(function (p) { p.measure('startup-done'); }); };
    decided.then(measureEnd, measureEnd);
    return decided;
  };

  App.init('startup', App.initGates);
})();

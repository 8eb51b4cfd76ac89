/*
 * VoskReceiveApi, part 3 of 3 — the page's only client of the tenant server: the requests,
 * the paged download of the catalog and the upload of the queues.
 *
 * An upload renames, in the queues and in the device's history, the suppliers the server
 * created, after every answered request: a later request that fails leaves no row naming a
 * supplier by a local id that no map will name again.
 */
(function (window) {
  'use strict';

  var api = window.VoskReceiveApi;
  var io = api.localStore;
  var isPlainObject = io.isPlainObject;
  var loadList = io.loadList;
  var saveList = io.saveList;
  var saveRejected = io.saveRejected;
  var saveShiftOutbox = io.saveShiftOutbox;
  var baseUrl = io.baseUrl;
  var TEXT_UNKNOWN = io.TEXT_UNKNOWN;
  var loadSession = api.loadSession;
  var saveSession = api.saveSession;
  var loadOutbox = api.loadOutbox;
  var saveOutbox = api.saveOutbox;
  var loadRejected = api.loadRejected;
  var loadNewSuppliers = api.loadNewSuppliers;
  var saveNewSuppliers = api.saveNewSuppliers;
  var loadShiftOutbox = api.loadShiftOutbox;
  var OUTBOX_KEY = api.OUTBOX_KEY;
  var REJECTED_KEY = api.REJECTED_KEY;

  var API_PREFIX = '/api/receive-app';
  var DEFAULT_PAGE_SIZE = 200;
  var DEFAULT_CHUNK_SIZE = 50;
  // A guard against a server that never ends its catalog, not a size limit: 1,000 pages of
  // 200 hold 200,000 rows of each kind, twice the biggest catalog a tenant is known to have.
  var MAX_PULL_REQUESTS = 1000;
  var MAX_PUSH_REQUESTS = 60;
  var TEXT_NO_COMPANY = 'رابط الشركة غير مسجّل';
  var TEXT_NO_CONNECTION = 'تعذّر الاتصال بالخادم — تحقق من الرابط والإنترنت';
  var TEXT_BASE_CHANGED = 'تغيّر رابط الشركة أثناء الرفع — الباقي يُرفع لشركته في المزامنة القادمة';
  var TEXT_LOGIN_ENDED = 'انتهى تسجيل الدخول الذي بدأ المزامنة — الباقي يُرفع في مزامنة من حفظه';

  // ---------------------------------------------------------------- request

  function apiError(message, status, payload) {
    var err = new Error(message);
    err.name = 'ApiError';
    if (status !== undefined) {
      err.status = status;
      err.payload = payload;
    }
    return err;
  }

  function present(v) {
    return v !== undefined && v !== null && String(v) !== '';
  }

  function formatApiError(payload, status) {
    var p = isPlainObject(payload) ? payload : {};
    var lines = [];
    if (present(p.message)) lines.push(String(p.message));
    if (present(p.exception)) lines.push('الاستثناء: ' + p.exception);
    if (present(p.file)) lines.push('الموضع: ' + p.file);
    if (present(p.error_type)) lines.push('النوع: ' + p.error_type);
    if (present(p.detail) && lines.indexOf(String(p.detail)) < 0) lines.push(String(p.detail));
    lines.push('HTTP ' + status);
    return lines.join('\n');
  }

  function networkError(e) {
    var text = '';
    if (e && e.message) text = String(e.message);
    else if (e && typeof e !== 'object') text = String(e);
    var err = /failed to fetch|networkerror|load failed|fetch/i.test(text) ? apiError(TEXT_NO_CONNECTION) : apiError(text || TEXT_UNKNOWN);
    err.noAnswer = true;
    return err;
  }

  // A request that may have reached the server but whose answer never came back.
  function unanswered() {
    var err = apiError(TEXT_NO_CONNECTION);
    err.noAnswer = true;
    return err;
  }

  // ---------------------------------------------------------------- the login a request carries

  /*
   * A synchronisation runs under the login that started it: each of its requests carries that
   * login's token, never the one in force when it is sent, and none is sent once that login has
   * ended (a logout, another login, a changed address). A logout ends its login here first
   * (endLogin): a request of it still under way is given up at once, so that nothing of it is
   * sent again, under this login or the next.
   */
  var endedLogins = Object.create(null);
  var underWay = [];

  function tokenOf(v) {
    return v == null || v === '' ? null : String(v);
  }

  /* The login in force: its token, or null when none. */
  function currentLogin() {
    return tokenOf(loadSession().token);
  }

  function loginInForce(login) {
    if (login !== null && endedLogins[login] === true) return false;
    return currentLogin() === login;
  }

  function loginEnded() {
    var err = apiError(TEXT_LOGIN_ENDED);
    err.loginEnded = true;
    return err;
  }

  /*
   * Ends a login for this page (by default the one in force): no request carrying it is sent any
   * more, and those under way are given up (they may have reached the server: their error says
   * no answer came).
   */
  function endLogin(login) {
    var t = arguments.length ? tokenOf(login) : currentLogin();
    if (t === null) return;
    endedLogins[t] = true;
    underWay.filter(function (w) { return w.login === t; }).forEach(function (w) { w.giveUp(); });
  }

  function requestTimeoutMs() {
    var ms = Number(api.REQUEST_TIMEOUT_MS);
    return ms > 0 ? ms : 30000;
  }

  // The one way to the server. A server that takes the connection and never
  // answers would otherwise hold the (single-flight) synchronisation for ever,
  // so every call ends after REQUEST_TIMEOUT_MS with the connection text.
  // `opts.login` (a token, or null for none) sends it under that login, and only while it is in
  // force; without it the request carries the login in force.
  function request(path, opts) {
    opts = opts || {};
    var bound = Object.prototype.hasOwnProperty.call(opts, 'login');
    var token = bound ? tokenOf(opts.login) : currentLogin();
    if (bound && !loginInForce(token)) return Promise.reject(loginEnded());
    var base = baseUrl();
    if (!base) return Promise.reject(apiError(TEXT_NO_COMPANY));

    var url = base + API_PREFIX + path;
    var headers = { 'Accept': 'application/json', 'X-Requested-With': 'XMLHttpRequest' };
    if (opts.headers) Object.keys(opts.headers).forEach(function (k) { headers[k] = opts.headers[k]; });
    var hasBody = opts.body !== undefined && opts.body !== null;
    if (hasBody) headers['Content-Type'] = 'application/json';
    if (token !== null) headers['Authorization'] = 'Bearer ' + token;

    var init = { method: opts.method || 'GET', headers: headers };
    if (hasBody) init.body = opts.body;

    var controller = null;
    if (typeof window.AbortController === 'function') {
      try { controller = new window.AbortController(); init.signal = controller.signal; } catch (e) { controller = null; }
    }

    var timer = null;
    var entry = null;
    var timedOut = new Promise(function (resolve, reject) {
      var stop = function (err) {
        if (controller) { try { controller.abort(); } catch (e) { /* ignore */ } }
        reject(err);
      };
      timer = window.setTimeout(function () { stop(unanswered()); }, requestTimeoutMs());
      if (bound && token !== null) {
        entry = {
          login: token,
          giveUp: function () {
            var err = unanswered();
            err.loginEnded = true;
            stop(err);
          },
        };
        underWay.push(entry);
      }
    });
    var settle = function () {
      window.clearTimeout(timer);
      if (entry) {
        var i = underWay.indexOf(entry);
        if (i >= 0) underWay.splice(i, 1);
      }
    };

    var work = Promise.resolve().then(function () {
      return window.fetch(url, init);
    }).then(function (res) {
      return res.text().then(function (text) {
        return { res: res, text: text };
      }, function () {
        // The answer broke off while its body was read: the connection failed.
        throw unanswered();
      });
    }, function (e) {
      throw networkError(e);
    }).then(function (got) {
      var status = got.res.status;
      var text = got.text == null ? '' : String(got.text);
      var data;
      if (text === '') {
        data = {};
      } else {
        try { data = JSON.parse(text); } catch (e) { data = undefined; }
      }
      var ok = status >= 200 && status <= 299;
      // A 2xx answer that is not a JSON object cannot be read by any caller.
      if (data === undefined || (ok && !isPlainObject(data))) {
        throw apiError('استجابة غير صالحة من الخادم (HTTP ' + status + ')\n' + text.slice(0, 180));
      }
      if (!ok || (isPlainObject(data) && data.success === false)) {
        throw apiError(formatApiError(data, status), status, data);
      }
      return data;
    });

    return Promise.race([work, timedOut]).then(function (v) {
      settle();
      return v;
    }, function (e) {
      settle();
      throw e;
    });
  }

  function checks() {
    return window.VoskReceiveAnswers;
  }

  // An answer that came back well but in a shape the page cannot trust: refused whole, in the
  // clerk's words, before anything of it is stored.
  function badAnswer(message) {
    var err = apiError(message);
    err.badAnswer = true;
    return err;
  }

  // The checked answer in the place of the one given: in its `data` envelope (the envelope
  // kept) when it came in one, else whole.
  function withData(ans, data) {
    if (isPlainObject(ans) && ans.data !== undefined && ans.data !== null) return Object.assign({}, ans, { data: data });
    return data;
  }

  function cursorText(v, dflt) {
    var n = Number(v);
    return v && n ? String(n) : dflt;
  }

  function query(pairs) {
    var q = new window.URLSearchParams();
    pairs.forEach(function (p) { q.append(p[0], p[1]); });
    return q.toString();
  }

  function supplierPath(id) {
    // Ids come from the server; escaped so that no id can reach another path.
    return '/suppliers/' + encodeURIComponent(String(id));
  }

  // ---------------------------------------------------------------- endpoints

  function ping() {
    return request('/ping', { method: 'GET' });
  }

  function login(email, password, deviceName) {
    var body = JSON.stringify({
      email: email == null ? '' : String(email),
      password: password == null ? '' : String(password),
      device_name: deviceName ? String(deviceName) : 'Mervolant',
    });
    return request('/login', { method: 'POST', body: body }).then(function (ans) {
      var c = checks().checkLogin(ans);
      if (c.error) throw badAnswer(c.error);
      saveSession({
        token: ans.token === undefined ? null : ans.token,
        user: ans.user === undefined ? null : ans.user,
        abilities: ans.abilities === undefined ? null : ans.abilities,
      });
      // the login counts once its token is on the disk
      return api.tokenWritten().then(function () { return ans; });
    });
  }

  /*
   * Ends the login at the server, then forgets its token on the disk, whatever the server
   * answered (the page still holds it until the session is cleared). Never fails.
   */
  function logout() {
    var told;
    try {
      var login = currentLogin();
      // nothing of a synchronisation under this login goes out from now on
      endLogin(login);
      told = request('/logout', { method: 'POST', body: '{}' }).then(function () {}, function () {});
    } catch (e) {
      told = Promise.resolve();
    }
    return told.then(function () { return api.wipeStoredToken(); });
  }

  function bootstrap() {
    return request('/bootstrap', { method: 'GET' }).then(function (ans) {
      var c = checks().checkBootstrap(ans);
      if (c.error) throw badAnswer(c.error);
      return withData(ans, c.value);
    });
  }

  function pull(afterItemId, afterSupplierId, limit, opts) {
    var q = query([
      ['after_item_id', cursorText(afterItemId, '0')],
      ['after_supplier_id', cursorText(afterSupplierId, '0')],
      ['limit', cursorText(limit, String(DEFAULT_PAGE_SIZE))],
    ]);
    var o = { method: 'GET' };
    if (opts && Object.prototype.hasOwnProperty.call(opts, 'login')) o.login = opts.login;
    return request('/sync/pull?' + q, o);
  }

  // {login} of a synchronisation's request: the one given, else the login in force now
  function loginOpt(opts) {
    return { login: opts && Object.prototype.hasOwnProperty.call(opts, 'login') ? tokenOf(opts.login) : currentLogin() };
  }

  function summary10d(supplierId) {
    return request(supplierPath(supplierId) + '/summary-10d', { method: 'GET' }).then(function (ans) {
      var c = checks().checkSummary(ans);
      if (c.error) throw badAnswer(c.error);
      return withData(ans, c.value);
    });
  }

  function statement(supplierId, from, to) {
    var q = query([['from', from == null ? '' : String(from)], ['to', to == null ? '' : String(to)]]);
    return request(supplierPath(supplierId) + '/statement?' + q, { method: 'GET' }).then(function (ans) {
      var c = checks().checkStatement(ans);
      if (c.error) throw badAnswer(c.error);
      return withData(ans, c.value);
    });
  }


  // ---------------------------------------------------------------- pull

  function pullCap() {
    var n = Number(api.MAX_PULL_REQUESTS);
    return n > 0 ? Math.floor(n) : MAX_PULL_REQUESTS;
  }

  var TEXT_PULL_CAP = 'لم يكتمل سحب البيانات: الخادم ما زال يعلن عن المزيد بعد ';

  /*
   * The whole catalog, page by page. Every page is checked before it is taken (see
   * VoskReceiveAnswers.pullCollector): a page of the wrong shape, or one whose cursor does
   * not move while it announces more, fails the download at once. A catalog still
   * announcing more after the request cap is not complete and fails too: the caller keeps
   * its last good catalog.
   */
  function pullAll(limit, opts) {
    var under = loginOpt(opts);
    var size = Number(limit) > 0 ? Number(limit) : DEFAULT_PAGE_SIZE;
    var kept = null;
    try { kept = api.loadCatalog(); } catch (e) { kept = null; }
    var c = checks().pullCollector({ lastGoodSettings: kept && isPlainObject(kept.settings) ? kept.settings : null });
    var cap = pullCap();
    var count = 0;

    function step() {
      count++;
      var at = c.cursors();
      return pull(at.item, at.supplier, size, under).then(function (ans) {
        var r = c.take(ans);
        if (r.error) throw badAnswer(r.error);
        if (!r.more) return c.result();
        if (count >= cap) throw badAnswer(TEXT_PULL_CAP + cap + ' طلب — ' + checks().TEXT_KEPT);
        return step();
      });
    }
    return step();
  }

  // ---------------------------------------------------------------- push

  function numOr0(v) {
    var n = Number(v);
    return isFinite(n) ? n : 0;
  }

  // Gives a row the server's id of a supplier the server has created.
  // Returns the same row when nothing applies, else a changed copy.
  function remapRow(row, map) {
    if (!row || row.supplier_client_id == null) return row;
    var key = String(row.supplier_client_id);
    if (!Object.prototype.hasOwnProperty.call(map, key)) return row;
    var copy = Object.assign({}, row);
    copy.supplier_id = map[key].id;
    copy.supplier_client_id = null;
    return copy;
  }

  function remapList(list, map) {
    var changed = false;
    var out = list.map(function (r) {
      var m = remapRow(r, map);
      if (m !== r) changed = true;
      return m;
    });
    return { list: out, changed: changed };
  }

  function remapStoredList(key, map) {
    var r = remapList(loadList(key), map);
    if (r.changed) saveList(key, r.list);
  }

  // The history is remapped here as well as by the caller's supplier map:
  // if a later request of this push fails the caller gets no result, and a
  // history row left on "local:" would never again be named by any map.
  function remapHistory(map) {
    var h = window.VoskReceiveHistory;
    Object.keys(map).forEach(function (cid) {
      var s = map[cid];
      h.remapSupplier(api.LOCAL_SUPPLIER_PREFIX + cid, s.id, s.code);
    });
  }

  function hasKeys(map) {
    for (var k in map) if (Object.prototype.hasOwnProperty.call(map, k)) return true;
    return false;
  }

  /*
   * The stored queues and the history name the suppliers of `map` (client id → the supplier
   * the server created, with its `id` and `code`) by the server's id from now on.
   */
  function remapCreatedSuppliers(map) {
    if (!map || !hasKeys(map)) return;
    remapStoredList(OUTBOX_KEY, map);
    remapStoredList(REJECTED_KEY, map);
    remapHistory(map);
  }

  // What a queued row keeps on the device only: the company address and the user it waits for.
  var DEVICE_FIELDS = ['base', 'saved_by', 'saved_by_name'];

  // A queued row as the server gets it, without the device's own fields.
  function wireRow(row) {
    if (!isPlainObject(row)) return row;
    var own = DEVICE_FIELDS.filter(function (k) { return Object.prototype.hasOwnProperty.call(row, k); });
    if (!own.length) return row;
    var copy = Object.assign({}, row);
    own.forEach(function (k) { delete copy[k]; });
    return copy;
  }

  /*
   * Uploads what waits for the company address in force, and only that: rows made under
   * another address (see rowBase) stay queued for their own company, and receipts saved by
   * another user than the one logged in wait for that user (see forUpload). Every request goes
   * to the address the upload started under; once the clerk has changed it, the upload stops.
   * Every request carries the login of `opts.login` (the one in force at the start without it),
   * and the upload stops once that login has ended: a request already sent is answered or given
   * up, never sent again under another login.
   */
  function pushOutbox(chunkSize, opts) {
    var under = loginOpt(opts);
    var size = Number(chunkSize) > 0 ? Math.floor(Number(chunkSize)) : DEFAULT_CHUNK_SIZE;
    var here = baseUrl();
    var mine = function (r) { return api.rowBase(r) === here; };
    var user = io.sessionUserId();
    var queue = api.forUpload(loadOutbox(), here, user);
    var newSuppliers = loadNewSuppliers().filter(mine);
    var shiftRows = loadShiftOutbox().filter(mine);
    // Keys come from the server: no prototype, so no id can reach Object's members.
    var map = Object.create(null);
    var result = {
      accepted: 0,
      duplicates: 0,
      rejected: [],
      supplier_map: map,
      supplier_errors: [],
      shift_errors: [],
      remaining: queue.length,
      // entries of the answers that could not be read (their records go again next time)
      dropped_entries: 0,
    };
    var firstFlag = newSuppliers.length > 0 || shiftRows.length > 0;
    var requests = 0;

    function afterFirstAnswer(ans) {
      var created = Array.isArray(ans.suppliers) ? ans.suppliers : [];
      created.forEach(function (s) {
        // A supplier without the server's id is not taken as created: rows
        // would otherwise lose their supplier altogether.
        if (!isPlainObject(s) || s.client_request_id == null) return;
        if (s.id === undefined || s.id === null || s.id === '') return;
        map[String(s.client_request_id)] = s;
      });
      result.supplier_errors = Array.isArray(ans.supplier_errors) ? ans.supplier_errors : [];
      var errorOf = Object.create(null);
      result.supplier_errors.forEach(function (e) {
        if (isPlainObject(e) && e.client_request_id != null) {
          errorOf[String(e.client_request_id)] = e.message == null ? null : String(e.message);
        }
      });

      var storedSuppliers = loadNewSuppliers();
      var kept = storedSuppliers.filter(function (ns) {
        return !(ns && ns.client_request_id != null &&
          Object.prototype.hasOwnProperty.call(map, String(ns.client_request_id)));
      }).map(function (ns) {
        // another company's supplier was not sent: this answer says nothing of it
        if (!mine(ns)) return ns;
        var copy = Object.assign({}, ns);
        var id = ns && ns.client_request_id != null ? String(ns.client_request_id) : '';
        copy.error = id in errorOf ? errorOf[id] : null;
        return copy;
      });
      if (storedSuppliers.length) saveNewSuppliers(kept);

      if (hasKeys(map)) {
        remapCreatedSuppliers(map);
        queue = remapList(queue, map).list;
      }

      result.shift_errors = Array.isArray(ans.shift_errors) ? ans.shift_errors : [];
      if (Array.isArray(ans.shifts) && shiftRows.length) {
        var confirmed = Object.create(null);
        ans.shifts.forEach(function (s) {
          if (isPlainObject(s) && s.client_request_id != null) confirmed[String(s.client_request_id)] = true;
        });
        var sentTexts = Object.create(null);
        shiftRows.forEach(function (r) { sentTexts[JSON.stringify(r)] = true; });
        var before = loadShiftOutbox();
        var after = before.filter(function (r) {
          var id = r && r.client_request_id != null ? String(r.client_request_id) : null;
          return !(id !== null && confirmed[id] && sentTexts[JSON.stringify(r)]);
        });
        if (after.length !== before.length) saveShiftOutbox(after);
      }
    }

    function afterChunk(chunk, ans) {
      var done = Object.create(null);
      chunk.forEach(function (r) { done[String(r && r.client_request_id)] = true; });
      var reasons = Object.create(null);
      (Array.isArray(ans.rejected) ? ans.rejected : []).forEach(function (e) {
        if (isPlainObject(e) && e.client_request_id != null) {
          reasons[String(e.client_request_id)] = e.message == null ? '' : String(e.message);
        }
      });
      var moved = [];
      chunk.forEach(function (r) {
        var id = String(r && r.client_request_id);
        if (!(id in reasons)) return;
        // Rejected rows of the first chunk are kept with the server's supplier
        // id: a retry sends them without the new supplier beside them.
        var row = Object.assign({}, remapRow(r, map));
        row.reject_message = reasons[id];
        moved.push(row);
      });
      if (moved.length) {
        saveRejected(loadRejected().concat(moved));
        result.rejected = result.rejected.concat(moved);
      }
      var rest = remapList(loadOutbox().filter(function (r) {
        return !done[String(r && r.client_request_id)];
      }), map).list;
      saveOutbox(rest);
      queue = api.forUpload(rest, here, user);
    }

    function loop() {
      if (!((firstFlag || queue.length) && requests < MAX_PUSH_REQUESTS)) {
        result.remaining = queue.length;
        return Promise.resolve(result);
      }
      if (baseUrl() !== here) return Promise.reject(apiError(TEXT_BASE_CHANGED));
      if (!loginInForce(under.login)) return Promise.reject(loginEnded());
      requests++;
      var chunk = queue.slice(0, size);
      var body = { intakes: chunk.map(wireRow) };
      var carriesFirst = firstFlag;
      if (carriesFirst) {
        body.suppliers = newSuppliers.map(function (ns) {
          return {
            client_request_id: ns.client_request_id,
            name: ns.name,
            phone: ns.phone || '',
            address: ns.address || '',
          };
        });
        body.shifts = shiftRows.map(wireRow);
      }
      var bodyText = JSON.stringify(body);
      var send = function () { return request('/sync/push', { method: 'POST', body: bodyText, login: under.login }); };
      return send().catch(function (err) {
        // The server may have taken this request and lost its answer: only an answer says what
        // it holds, and it takes a row or a supplier it already has once, by its id, and answers
        // for it again. So the same request goes once more, at once.
        if (!(err && err.noAnswer === true) || requests >= MAX_PUSH_REQUESTS || baseUrl() !== here) throw err;
        if (!loginInForce(under.login)) {
          err.loginEnded = true;
          throw err;
        }
        requests++;
        return send();
      }).catch(function (err) {
        // still no answer: what it carried may be on the server or not (a server that could not
        // be reached at all looks the same from here), and a download now would bring balances
        // that may hold it
        if (err && typeof err === 'object' && err.noAnswer === true && (chunk.length || carriesFirst)) err.inDoubt = true;
        throw err;
      }).then(function (raw) {
        // a refused answer changes nothing: its rows stay queued and go again, and the
        // server takes a row it already has once, by its id
        var checked = checks().checkPush(raw);
        if (checked.error) throw badAnswer(checked.error);
        var ans = checked.value;
        result.dropped_entries += checked.dropped;
        if (carriesFirst) {
          firstFlag = false;
          afterFirstAnswer(ans);
        }
        result.accepted += numOr0(ans.accepted);
        result.duplicates += numOr0(ans.duplicates);
        if (chunk.length) afterChunk(chunk, ans);
        // Rows saved or rejected rows retried during this request's wait may
        // still name a supplier the server created: remap them now.
        if (!carriesFirst && hasKeys(map)) {
          remapStoredList(REJECTED_KEY, map);
          remapHistory(map);
        }
        return loop();
      });
    }

    return loop().catch(function (err) {
      // What the answered requests did is stored; the caller may still apply
      // their supplier map (the history is already remapped here).
      result.remaining = queue.length;
      if (err && typeof err === 'object') err.pushResult = result;
      throw err;
    });
  }

  /*
   * The receipts the upload still holds: those queued in the outbox and those the server refused.
   * A receipt counts as uploaded once it is in neither.
   */
  function awaitingUpload() {
    return loadOutbox().concat(loadRejected());
  }

  // ---------------------------------------------------------------- export

  api.REQUEST_TIMEOUT_MS = 30000;
  api.MAX_PULL_REQUESTS = MAX_PULL_REQUESTS;
  api.ping = ping;
  api.login = login;
  api.logout = logout;
  api.bootstrap = bootstrap;
  api.pull = pull;
  api.pullAll = pullAll;
  api.pushOutbox = pushOutbox;
  api.currentLogin = currentLogin;
  api.endLogin = endLogin;
  api.awaitingUpload = awaitingUpload;
  api.remapCreatedSuppliers = remapCreatedSuppliers;
  api.summary10d = summary10d;
  api.statement = statement;
})(window);

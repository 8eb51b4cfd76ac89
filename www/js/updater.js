/*
 * Application updates on the page: the host's two update commands and the clerk's update flow.
 *
 * VoskReceiveUpdater.check and .install call "app_check_update" and "app_install_update" with the
 * command name alone, looking the host bridge up afresh at every call. At most one install call
 * is in flight per page: asking again while one runs gives the running one's promise.
 * VoskReceiveUpdater.pageShown calls "app_page_shown": a newly installed version is kept only once
 * its page has got that far, and a terminal that came back from an update that could not start is
 * told which version failed.
 *
 * VoskReceiveUpdater.createUpdateFlow(deps) gives the controller's `checkForUpdate(manual)`: the
 * status line, the offer (version and notes shown as text, the count of receipts not yet
 * uploaded), the busy dialog, which closes with an error when the install has not ended within
 * its bound, and the error dialogs; and `reportStart()`, which tells the host the page has started
 * and the clerk when an update failed. After a failed update the start-up check offers nothing
 * in that page load: it would offer the version that just failed.
 */
(function () {
  'use strict';

  const Host = window.VoskReceiveHost;
  const UNAVAILABLE = 'التحديث متاح داخل تطبيق الديسكتوب فقط';
  const T = {
    title: 'التحديثات',
    noBridge: 'التحديث التلقائي متاح داخل تطبيق الديسكتوب فقط',
    checking: 'جاري التحقق…',
    upToDate: 'أنت على آخر إصدار',
    found: 'متاح إصدار جديد: ',
    checkFailed: 'تعذّر التحقق من التحديثات',
    offerTitle: 'إصدار جديد ',
    defaultNotes: 'تحديث Mervolant',
    installNow: 'تحديث الآن',
    later: 'لاحقاً',
    busy: 'جاري تنزيل التحديث…',
    installFailed: 'فشل التحديث',
    installTimedOut: 'لم يكتمل التحديث في الوقت المتوقع — البرنامج ما زال يعمل، أعد المحاولة لاحقاً',
    startFailed: function (failed, current) {
      return 'تعذّر تشغيل الإصدار ' + failed + ' على هذا الجهاز، فعاد البرنامج إلى الإصدار ' + current;
    },
  };
  // The host bounds the check (60 s) and the download (15 min); the page waits a little longer.
  const INSTALL_BOUND_MS = 17 * 60 * 1000;

  function bridge() {
    return Host.invoke();
  }

  let installing = null; // the install call in flight, or null

  function isAvailable() {
    return !!bridge();
  }

  function check() {
    const invoke = bridge();
    if (!invoke) return Promise.resolve(null);
    return new Promise(function (resolve, reject) {
      Promise.resolve(invoke('app_check_update')).then(resolve, reject);
    });
  }

  function install() {
    const invoke = bridge();
    if (!invoke) return Promise.reject(new Error(UNAVAILABLE));
    if (installing) return installing;
    const p = new Promise(function (resolve, reject) {
      Promise.resolve(invoke('app_install_update')).then(resolve, reject);
    });
    installing = p;
    const done = function () {
      if (installing === p) installing = null;
    };
    p.then(done, done);
    return p;
  }

  function pageShown() {
    const invoke = bridge();
    if (!invoke) return Promise.resolve(null);
    return new Promise(function (resolve, reject) {
      Promise.resolve(invoke('app_page_shown')).then(resolve, reject);
    });
  }

  // The text of a rejection: an error's message, else the host's plain string.
  function reasonText(reason) {
    if (reason && typeof reason === 'object' && typeof reason.message === 'string' && reason.message) {
      return reason.message;
    }
    if (reason === null || reason === undefined) return '';
    return String(reason);
  }

  /*
   * deps: el(id), escHtml(v), swalInfo(title, text), swalSuccess(title, text), swalError(title,
   * text), swalConfirmed(result), loadOutbox() -> array; optional swal() -> the dialog library
   * (window.Swal by default) and installBoundMs.
   */
  function createUpdateFlow(deps) {
    const swal = deps.swal || function () { return window.Swal; };
    const bound = deps.installBoundMs || INSTALL_BOUND_MS;
    let running = null; // this page's install under way, or null
    let startReport = null; // the promise of this page's start report (true: an update failed)

    function setStatus(text) {
      const line = deps.el('updStatus');
      if (line) line.textContent = text;
    }

    function currentVersion() {
      const field = deps.el('settingsAppVersion');
      return field ? String(field.value || '') : '';
    }

    function waitingReceipts() {
      try {
        const rows = deps.loadOutbox();
        return Array.isArray(rows) ? rows.length : 0;
      } catch (e) {
        return 0;
      }
    }

    function showBusy() {
      const Swal = swal();
      if (!Swal || typeof Swal.fire !== 'function') return;
      Swal.fire({
        title: T.busy,
        allowOutsideClick: false,
        showConfirmButton: false,
        onBeforeOpen: function () {
          if (typeof Swal.showLoading === 'function') Swal.showLoading();
        },
      });
    }

    function runInstall() {
      showBusy();
      if (running) return running; // the install already under way answers for both offers
      let timer = null;
      const bounded = new Promise(function (resolve, reject) {
        timer = setTimeout(function () { reject(new Error(T.installTimedOut)); }, bound);
        install().then(resolve, reject);
      });
      running = bounded.then(
        function () {
          // Only reached where the host does not end the program after installing.
        },
        function (reason) {
          deps.swalError(T.installFailed, reasonText(reason));
        }
      ).then(function () {
        clearTimeout(timer);
        running = null;
      });
      return running;
    }

    function offer(info) {
      const version = String(info.version);
      setStatus(T.found + version);
      const n = waitingReceipts();
      const notes = info.notes === null || info.notes === undefined || info.notes === '' ? T.defaultNotes : String(info.notes);
      let html = deps.escHtml(notes);
      if (n > 0) {
        html += '<div class="rc-note">' + deps.escHtml('على الجهاز ' + n + ' عملية لم تُرفع — محفوظة ولن تُمسح بالتحديث') + '</div>';
      }
      const Swal = swal();
      if (!Swal || typeof Swal.fire !== 'function') return Promise.resolve();
      return Promise.resolve(
        Swal.fire({
          icon: 'info',
          titleText: T.offerTitle + version, // text, never markup
          html: html,
          showCancelButton: true,
          confirmButtonText: T.installNow,
          cancelButtonText: T.later,
          reverseButtons: true,
        })
      ).then(function (res) {
        if (!deps.swalConfirmed(res)) return undefined;
        return runInstall();
      });
    }

    function reportStart() {
      if (startReport) return startReport;
      if (!isAvailable()) {
        startReport = Promise.resolve(false);
        return startReport;
      }
      startReport = pageShown().then(
        function (outcome) {
          if (!outcome || !outcome.failed_version) return false;
          const text = T.startFailed(String(outcome.failed_version), currentVersion());
          setStatus(text);
          deps.swalError(T.installFailed, text);
          return true;
        },
        function (reason) {
          // the new version could not complete its install: it ends, and the one before comes back
          deps.swalError(T.installFailed, reasonText(reason));
          return true;
        }
      );
      return startReport;
    }

    function checkForUpdate(manual) {
      if (!manual && startReport) {
        return startReport.then(function (failed) {
          if (!failed) return runCheck(manual);
          return undefined;
        });
      }
      return runCheck(manual);
    }

    function runCheck(manual) {
      if (!isAvailable()) {
        if (manual) deps.swalInfo(T.title, T.noBridge);
        return Promise.resolve();
      }
      setStatus(T.checking);
      return check().then(
        function (info) {
          if (!info) {
            setStatus(T.upToDate + ' (' + currentVersion() + ')');
            if (manual) deps.swalSuccess(T.title, T.upToDate);
            return undefined;
          }
          return offer(info);
        },
        function (reason) {
          setStatus(T.checkFailed);
          if (manual) deps.swalError(T.title, reasonText(reason));
        }
      ).catch(function (e) {
        // a fault of the flow itself must not become an unhandled rejection on the page
        try { console.error('update flow', e); } catch (ignored) { /* no console */ }
      });
    }

    return { checkForUpdate: checkForUpdate, reportStart: reportStart };
  }

  window.VoskReceiveUpdater = {
    isAvailable: isAvailable,
    check: check,
    install: install,
    pageShown: pageShown,
    createUpdateFlow: createUpdateFlow,
  };
})();

/*
 * Page controller — the device's storage as the clerk meets it: the warning about a filling
 * storage, shown once per run, the report of a refused write that the flow goes on after, and
 * the host told of a storage that does not open at start.
 */
// owns: App.checkStorageUsage App.tellStorageUnavailable App.endStorageProcess App.reportStorageFailure
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const S = App.declareState('storage', {
    storageWarned: false,
  });

  /*
   * Warns the clerk once per run when the device's storage is nearly full (the store counts
   * more than 80 % of the quota as nearly full), before saving a receipt starts to fail.
   * Run at start-up, after every synchronisation and (by the save flow) after every save.
   * Gives whether the warning was shown now.
   */
  App.checkStorageUsage = function checkStorageUsage() {
    if (S.storageWarned) return false;
    let u;
    try {
      u = App.api().storageUsage();
    } catch (e) {
      return false;
    }
    if (!u || u.nearlyFull !== true) return false;
    S.storageWarned = true;
    const pct = Math.min(100, Math.round(Number(u.ratio) * 100) || 0);
    App.showWhenIdle(function () {
      return App.swalMsg({
        icon: 'warning',
        title: 'مساحة التخزين على الجهاز توشك أن تمتلئ',
        text: 'مستخدم ' + pct + '% من مساحة تخزين الجهاز. زامن الآن لرفع العمليات المعلّقة؛ ' +
          'إذا امتلأت المساحة يتعذّر حفظ الإيصالات الجديدة.',
      });
    });
    return true;
  };

  /*
   * The browser database did not open as the page started (a full disk): the host is told, and
   * ends the terminal with its message. Gives whether it took it; without a host, or where the
   * engine has no browser database at all, the start goes on.
   */
  App.tellStorageUnavailable = function tellStorageUnavailable() {
    if (!window.indexedDB || !App.hasNativeBridge()) return Promise.resolve(false);
    return Promise.resolve(window.invokeNative('app_storage_unavailable')).then(
      function () { return true; },
      function () { return false; }
    );
  };

  /*
   * Ends the web engine's storage process, which holds the browser databases and local storage,
   * when it has stopped answering: the host's "app_end_storage_process" answers once it has ended,
   * the engine starts another and the page's databases open again on it (receipt-journal.js).
   * One call at a time; rejects with the host's reason, or when the page runs without the host.
   */
  let ending = null;
  App.endStorageProcess = function endStorageProcess() {
    if (ending) return ending;
    if (!App.hasNativeBridge()) return Promise.reject(new Error('تعذّرت إعادة تشغيل تخزين الجهاز: الصفحة تعمل خارج المحطة'));
    const since = window.performance.now();
    ending = Promise.resolve()
      .then(function () { return window.invokeNative('app_end_storage_process'); })
      .then(function () {
        // the journal's connections of the ended process may never be told: it is told here
        window.VoskReceiveJournal.storageEnded(since);
        return null;
      })
      .finally(function () { ending = null; });
    return ending;
  };

  /* Storage that refused a session write: said once the screen is free, the flow goes on. */
  App.reportStorageFailure = function reportStorageFailure(e) {
    App.showWhenIdle(function () {
      return App.swalError('تعذّر الحفظ على الجهاز', App.errorText(e) || App.STORAGE_FULL_TEXT);
    });
  };
})();

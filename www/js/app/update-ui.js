/*
 * Page controller — application updates: provides the `updater` capability, whose
 * `checkForUpdate(manual)` the start-up tail calls 5 s after start (and the settings page's
 * update card on demand), and tells the host once the page has started (which completes an
 * update to this version, or tells the clerk that one failed). The flow itself is
 * VoskReceiveUpdater's; this file hands it the controller's helpers, and wires the update card's
 * button. Nothing here touches the markup, storage or the host at load.
 */
(function () {
  'use strict';

  const App = window.VoskReceiveApp;

  const flow = App.provide('updater', window.VoskReceiveUpdater.createUpdateFlow({
    el: function (id) { return App.el(id); },
    escHtml: function (v) { return App.escHtml(v); },
    swalInfo: function (title, text) { return App.swalInfo(title, text); },
    swalSuccess: function (title, text) { return App.swalSuccess(title, text); },
    swalError: function (title, text) { return App.swalError(title, text); },
    swalConfirmed: function (res) { return App.swalConfirmed(res); },
    loadOutbox: function () { return App.api().loadOutbox(); },
  }));

  App.init('update-ui', function () {
    const btn = App.el('updCheckBtn');
    if (btn) btn.addEventListener('click', function () { App.capability('updater').checkForUpdate(true); });
    App.on('started', function () { flow.reportStart(); });
  });
})();

/*
 * Page controller — runs the start of the page. Loaded last, after every module
 * and every screen script, so that all of them are on the page when start-up calls them.
 */
(function () {
  'use strict';
  const App = window.VoskReceiveApp;
  if (!App || typeof App.start !== 'function') return;
  App.start().catch(function (e) {
    if (window.console) console.error(e);
  });
})();

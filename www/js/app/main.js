/*
 * Page controller — starts the page. Loaded last, after every module and every screen script
 * has registered itself; `start` calls their start functions in the listed order.
 */
(function () {
  'use strict';
  window.VoskReceiveApp.start().catch(function (e) {
    if (window.console) console.error(e);
  });
})();

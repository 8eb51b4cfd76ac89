/*
 * Page controller — the shared dialogs.
 *
 * The dialog library shows one dialog at a time, and when a second dialog opens while a
 * first is showing, the first one's promise never settles. Background work (a silent
 * synchronisation's report, the storage warning) could then leave a flow that awaits its
 * dialog (the save flow, logout) hanging for good. So every opening goes through one wrapper
 * of `Swal.fire`, also when later screens call `Swal.fire` directly: a dialog that another
 * one replaces settles as dismissed with the reason "replaced", which no flow reads as a
 * confirmation, a cancel or an Escape. Reports that nobody waits for go through
 * `showWhenIdle`, which waits until no dialog is open and shows them again if they were
 * replaced, so the clerk reads them after the dialog in front.
 *
 * A closed dialog gives the focus back to what had it before (the save button, the shift
 * chip) some time after its promise settled, once it is off the screen. `whenFocusReturned`
 * resolves after that hand-back, so that a flow moving the focus elsewhere comes after it;
 * 'dialog-closed' tells the screens right after it.
 */
// owns: App.whenFocusReturned App.isDialogOpen App.whenDialogsIdle App.showWhenIdle App.swalMsg App.preHtml
// owns: App.swalError App.swalSuccess App.swalInfo App.confirmOnEnter App.swalBusy App.closeDialog
// owns: App.swalConfirmed App.coveringLayer App.isScreenCovered App.tabStops App.holdLayer
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const REPLACED = 'replaced';

  let current = null; // the dialog on screen: { promise, settle, fail, settled }

  // The focus hand-back of the last dialog that closed: pending from its close until the
  // library's after-close call, which comes right after the library focused the element
  // again. A dialog that opens meanwhile cancels the hand-back and inherits it.
  let lastFired = null;
  let focusWaiters = [];

  function focusReturned() {
    const waiting = focusWaiters;
    focusWaiters = [];
    waiting.forEach(function (resolve) { resolve(); });
  }

  // The page never scrolls (html and body are the window's height, overflow hidden) and the
  // dialog's backdrop is fixed over it: the library's own height and scrollbar fixes would only
  // lay the whole page out again as each dialog opens and closes.
  const LAYOUT_KEPT = Object.freeze({ heightAuto: false, scrollbarPadding: false });

  // Dialogs open and close without the library's zoom and fade: the engine holds on to memory
  // for each animated dialog it has drawn and removed (over 100 kB a dialog, for good), and the
  // counter opens one for every receipt. The backdrop is shown at once.
  const STILL = Object.freeze({
    showClass: Object.freeze({ popup: '', backdrop: 'swal2-backdrop-show swal2-noanimation', icon: '' }),
    hideClass: Object.freeze({ popup: '', backdrop: '', icon: '' }),
  });

  /* The call's arguments with an after-close hook (and the page's layout kept) added to a parameter object. */
  function withAfterClose(args, rec) {
    const list = Array.prototype.slice.call(args);
    const params = list[0];
    if (list.length !== 1 || !params || typeof params !== 'object') return list;
    const own = params.onAfterClose;
    list[0] = Object.assign({}, LAYOUT_KEPT, STILL, params, {
      onAfterClose: function () {
        const last = lastFired === rec;
        if (last) {
          rec.returning = false;
          focusReturned();
        }
        if (own) own.apply(this, arguments);
        if (last) App.emit('dialog-closed');
      },
    });
    rec.tracked = true;
    return list;
  }

  /*
   * The library marks the root element and the body with "swal2-shown" while a dialog shows.
   * Its stylesheet styles the body by that mark and never the root, yet the engine restyles the
   * whole page when a class that a stylesheet names is put on or taken off the root (5-10 ms
   * in the frame that opens the dialog; on the body it costs nothing). So the root keeps the
   * mark for good: the library finds it there as a dialog opens, and when it takes it off as
   * one closes, it is put back before the page is next styled.
   */
  const ROOT_MARK = 'swal2-shown';
  let rootMarked = false;

  function keepRootMarked() {
    const root = document.documentElement;
    if (root && !root.classList.contains(ROOT_MARK)) root.classList.add(ROOT_MARK);
  }

  function markRoot() {
    if (rootMarked || !document.documentElement) return;
    rootMarked = true;
    keepRootMarked();
    if (typeof window.MutationObserver === 'function') {
      new window.MutationObserver(keepRootMarked).observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
    }
  }

  function wrapSwal() {
    const Swal = window.Swal;
    if (Swal) markRoot();
    if (!Swal || Swal.fire.__settlesReplaced) return;
    const fire = Swal.fire;
    const wrapped = function () {
      const previous = current;
      const rec = { settled: false, tracked: false, returning: false };
      const args = withAfterClose(arguments, rec);
      lastFired = rec;
      // a hand-back under way is cancelled by the library: its waiters find this dialog open
      focusReturned();
      const result = fire.apply(typeof this === 'function' ? this : Swal, args);
      rec.promise = new Promise(function (resolve, reject) {
        rec.settle = function (v) {
          if (rec.settled) return;
          rec.settled = true;
          if (current === rec) current = null;
          resolve(v);
        };
        rec.fail = function (e) {
          if (rec.settled) return;
          rec.settled = true;
          if (current === rec) current = null;
          reject(e);
        };
      });
      current = rec;
      const closed = function () {
        if (lastFired === rec && rec.tracked) rec.returning = true;
      };
      Promise.resolve(result).then(function (v) { closed(); rec.settle(v); }, function (e) { closed(); rec.fail(e); });
      // the new dialog is current before the replaced one's awaiting flow resumes
      if (previous && !previous.settled) previous.settle({ dismiss: REPLACED });
      return rec.promise;
    };
    wrapped.__settlesReplaced = true;
    Swal.fire = wrapped;
  }
  App.init('dialogs', function initDialogs() {
    wrapSwal();
    watchLayers();
  });

  /*
   * Resolves once the last closed dialog has given the focus back (at once when none is
   * handing it back). A dialog opened meanwhile ends the wait: the caller then finds it open.
   */
  App.whenFocusReturned = function whenFocusReturned() {
    if (!lastFired || !lastFired.returning) return Promise.resolve();
    return new Promise(function (resolve) { focusWaiters.push(resolve); });
  };

  App.isDialogOpen = function isDialogOpen() {
    if (current && !current.settled) return true;
    const Swal = window.Swal;
    try {
      return !!(Swal && Swal.isVisible());
    } catch (e) {
      return false;
    }
  };

  function nextTurn(ms) {
    return new Promise(function (r) { setTimeout(r, ms || 0); });
  }

  /* Resolves once no dialog is open; a flow that opens its next dialog right away goes first. */
  App.whenDialogsIdle = async function whenDialogsIdle() {
    for (;;) {
      await nextTurn(0);
      const cur = current;
      if (cur && !cur.settled) {
        await cur.promise.catch(function () {});
        continue;
      }
      // a closing dialog may still be on screen for its hide animation
      if (App.isDialogOpen()) {
        await nextTurn(150);
        continue;
      }
      return;
    }
  };

  let noticeChain = Promise.resolve();

  /*
   * Shows a dialog nobody waits for, once the screen is free, one after another in the order
   * asked. `open` is a function that opens the dialog and gives its promise.
   */
  App.showWhenIdle = function showWhenIdle(open) {
    const run = async function () {
      for (;;) {
        await App.whenDialogsIdle();
        let r;
        try {
          r = await open();
        } catch (e) {
          return undefined;
        }
        if (r && r.dismiss === REPLACED) continue;
        return r;
      }
    };
    const p = noticeChain.then(run, run);
    noticeChain = p.catch(function () {});
    return p;
  };

  // ---- message dialogs ---------------------------------------------------------------------

  App.swalMsg = function swalMsg(opts) {
    const o = opts || {};
    const Swal = window.Swal;
    if (!Swal) {
      try {
        window.alert(o.title || o.text || '');
      } catch (e) { /* no alert either: nothing to show it with */ }
      return Promise.resolve({ value: true });
    }
    wrapSwal();
    const params = {
      icon: o.icon || 'info',
      title: o.title || '',
      confirmButtonText: o.ok || 'حسناً',
      reverseButtons: true,
      allowOutsideClick: false,
      allowEscapeKey: true,
    };
    if (o.html) params.html = o.html;
    else if (o.text) params.text = o.text;
    return Swal.fire(params);
  };

  /* A text of several lines as a block that keeps its lines; nothing in it is read as markup. */
  App.preHtml = function preHtml(text) {
    return '<pre class="swal-pre">' + App.escHtml(text) + '</pre>';
  };

  function asText(t) {
    return t === null || t === undefined ? '' : String(t);
  }

  App.swalError = function swalError(title, text) {
    const t = asText(text);
    const o = { icon: 'error', title: title || 'خطأ' };
    if (t.indexOf('\n') >= 0) o.html = App.preHtml(t);
    else o.text = t;
    return App.swalMsg(o);
  };

  App.swalSuccess = function swalSuccess(title, text, html) {
    const o = { icon: 'success', title: title || 'تم' };
    const t = asText(text);
    if (!html && t.indexOf('\n') >= 0) {
      o.html = App.preHtml(t);
    } else {
      o.text = t;
      o.html = html;
    }
    return App.swalMsg(o);
  };

  App.swalInfo = function swalInfo(title, text, html) {
    return App.swalMsg({ icon: 'info', title: title || '', text: text, html: html });
  };

  /*
   * A form dialog's text fields confirm it with Enter, as the library's own field does: for the
   * dialog's `onOpen`. A composition under way keeps its Enter.
   */
  App.confirmOnEnter = function confirmOnEnter(popup) {
    if (!popup || typeof popup.addEventListener !== 'function') return;
    popup.addEventListener('keydown', function (ev) {
      const t = ev.target;
      // an input method that holds the key reports it as composing or as key 229
      if (ev.key !== 'Enter' || ev.isComposing || ev.keyCode === 229 || !t || t.tagName !== 'INPUT' || t.type !== 'text') return;
      const Swal = window.Swal;
      if (!Swal || typeof Swal.clickConfirm !== 'function') return;
      ev.preventDefault();
      Swal.clickConfirm();
    });
  };

  /*
   * A busy dialog: the library's loading indicator, no button, not closed by a click outside or
   * Escape. It stays until the next dialog takes its place or closeDialog closes it.
   */
  App.swalBusy = function swalBusy(title, text) {
    const Swal = window.Swal;
    if (!Swal) return Promise.resolve({ dismiss: 'none' });
    wrapSwal();
    return Swal.fire(Object.assign({
      title: title || '',
      text: asText(text),
      allowOutsideClick: false,
      allowEscapeKey: false,
      showConfirmButton: false,
      onBeforeOpen: function () { Swal.showLoading(); },
    }));
  };

  /* Closes the dialog on screen, whichever it is. */
  App.closeDialog = function closeDialog() {
    const Swal = window.Swal;
    try {
      if (Swal && Swal.isVisible()) Swal.close();
    } catch (e) { /* nothing on screen */ }
  };

  // ---- what covers the screens ------------------------------------------------------------------

  /*
   * A dialog, and a full-window page over the shell (settings, suppliers), holds the keyboard and
   * the pointer while it shows: every other element of the body is inert (it takes no focus, no
   * click and no key), and Tab and Shift+Tab go round the layer's own controls, also where the
   * engine would leave the document or the dialog library's own cycle lets go. The layer on top is
   * the dialog's container, else the last open page. A control reached by Tab is scrolled wholly
   * into view: the engine leaves one that is already partly in view where it is.
   */
  const PAGE_LAYER = 'page-layer';
  const DIALOG_LAYER = 'swal2-container';
  const heldInert = new Set();

  App.coveringLayer = function coveringLayer() {
    const body = document.body;
    if (!body) return null;
    let page = null;
    const kids = body.children;
    for (let i = 0; i < kids.length; i++) {
      const c = kids[i];
      if (c.classList.contains(DIALOG_LAYER)) return c;
      if (c.classList.contains(PAGE_LAYER) && c.classList.contains('open')) page = c;
    }
    return page;
  };

  /* Whether a dialog or a page covers the shell: nothing on the receiving screen takes input then. */
  App.isScreenCovered = function isScreenCovered() {
    return App.isDialogOpen() || App.coveringLayer() !== null;
  };

  function hiddenByStyle(e) {
    for (let n = e; n && n.nodeType === 1; n = n.parentElement) {
      if (n.hidden) return true;
      const cs = window.getComputedStyle(n);
      if (cs.display === 'none' || (n === e && cs.visibility === 'hidden')) return true;
    }
    return false;
  }

  const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex], [contenteditable="true"]';

  /* The controls of `layer` that Tab stops at, in document order: one radio button of a group. */
  App.tabStops = function tabStops(layer) {
    if (!layer) return [];
    const out = [];
    const groups = Object.create(null);
    const list = layer.querySelectorAll(FOCUSABLE);
    for (let i = 0; i < list.length; i++) {
      const e = list[i];
      if (e.getAttribute('tabindex') === '-1' || e.type === 'hidden' || e.matches(':disabled')) continue;
      if (e.closest('[inert]') || hiddenByStyle(e)) continue;
      if (e.type === 'radio' && e.name) {
        const g = groups[e.name];
        if (g === undefined) {
          groups[e.name] = out.length;
          out.push(e);
        } else if (e.checked && !out[g].checked) {
          out[g] = e;
        }
        continue;
      }
      out.push(e);
    }
    return out;
  };

  function focusInView(e) {
    try {
      e.focus({ preventScroll: true });
    } catch (err) {
      e.focus();
    }
    if (typeof e.scrollIntoView === 'function') e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  function isTab(ev) {
    return (ev.key === 'Tab' || ev.keyCode === 9) && !ev.ctrlKey && !ev.altKey && !ev.metaKey;
  }

  // A Tab with no layer open is the engine's; the control it reaches is brought wholly into view.
  let tabbing = false;

  function onTabKey(ev) {
    if (!isTab(ev)) return;
    const layer = App.coveringLayer();
    if (!layer) {
      tabbing = true;
      setTimeout(function () { tabbing = false; }, 0);
      return;
    }
    ev.preventDefault();
    ev.stopPropagation();
    const stops = App.tabStops(layer);
    if (!stops.length) {
      const popup = layer.querySelector('.swal2-popup');
      if (popup) popup.focus();
      return;
    }
    const at = stops.indexOf(document.activeElement);
    const step = ev.shiftKey ? -1 : 1;
    const next = at < 0 ? stops[step > 0 ? 0 : stops.length - 1] : stops[(at + step + stops.length) % stops.length];
    focusInView(next);
  }

  function onFocusIn(ev) {
    if (!tabbing) return;
    tabbing = false;
    const t = ev.target;
    if (t && typeof t.scrollIntoView === 'function') t.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  // the layer on top as last held: a page a dialog leaves on top gets the focus back from the library
  let heldTop = null;

  /*
   * Makes everything but the layer on top inert, and nothing once no layer is open: then
   * 'screen-uncovered' tells the screens. A page that opens while the focus is behind it takes
   * the focus on its first control; a dialog focuses its own, and hands it back as it closes.
   */
  App.holdLayer = function holdLayer() {
    const body = window.document && window.document.body;
    if (!body) return;
    const layer = App.coveringLayer();
    heldInert.forEach(function (e) {
      if (e.parentNode !== body) {
        e.removeAttribute('inert');
        heldInert.delete(e);
      }
    });
    const kids = body.children;
    for (let i = 0; i < kids.length; i++) {
      const c = kids[i];
      const hold = !!layer && c !== layer && c.tagName !== 'SCRIPT';
      if (hold && !c.hasAttribute('inert')) {
        c.setAttribute('inert', '');
        heldInert.add(c);
      } else if (!hold && heldInert.has(c)) {
        c.removeAttribute('inert');
        heldInert.delete(c);
      }
    }
    const afterDialog = !!heldTop && heldTop.classList.contains(DIALOG_LAYER);
    const uncovered = !!heldTop && !layer;
    heldTop = layer;
    if (layer && !afterDialog && layer.classList.contains(PAGE_LAYER) && !layer.contains(window.document.activeElement)) {
      const stops = App.tabStops(layer);
      if (stops.length) focusInView(stops[0]);
    }
    if (uncovered) App.emit('screen-uncovered');
  };

  function watchLayers() {
    const body = document.body;
    if (!body) return;
    document.addEventListener('keydown', onTabKey, true);
    document.addEventListener('focusin', onFocusIn, true);
    if (typeof window.MutationObserver !== 'function') return;
    const watch = new window.MutationObserver(App.holdLayer);
    watch.observe(body, { childList: true });
    const pages = body.querySelectorAll(':scope > .' + PAGE_LAYER);
    for (let i = 0; i < pages.length; i++) watch.observe(pages[i], { attributes: true, attributeFilter: ['class'] });
    App.holdLayer();
  }

  App.swalConfirmed = function swalConfirmed(r) {
    if (!r || typeof r !== 'object') return false;
    if (r.isConfirmed === true) return true;
    return r.value !== undefined && !r.dismiss;
  };
})();

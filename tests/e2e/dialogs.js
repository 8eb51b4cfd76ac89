'use strict';
// Dialog steps shared by the end-to-end tests.

/*
 * The dialog on screen, or null: its title, its lead line (`.rc-lead`), its text, the rows of a
 * table in it, and the labels of its confirm and cancel buttons (null for a hidden one). Runs in the page.
 */
function dialogNow() {
  const p = document.querySelector('.swal2-popup');
  if (!window.Swal || !Swal.isVisible() || !p || p.classList.contains('swal2-hide')) return null;
  const box = p.querySelector('.swal2-html-container, .swal2-content');
  const btn = (c) => {
    const b = p.querySelector(c);
    return b && b.style.display !== 'none' ? b.textContent : null;
  };
  const lead = box && box.querySelector('.rc-lead');
  return {
    title: p.querySelector('.swal2-title').textContent,
    lead: lead ? lead.innerText.trim() : null,
    text: box ? box.innerText.trim() : '',
    rows: box ? [...box.querySelectorAll('tr')].map((tr) => [...tr.cells].map((c) => c.innerText.trim())) : [],
    confirm: btn('.swal2-confirm'),
    cancel: btn('.swal2-cancel'),
  };
}

/* Waits for the dialog titled `title` and answers what dialogNow reads of it; a timeout says what was on screen. */
async function waitDialog(term, title, timeoutMs = 10000) {
  try {
    return await term.waitFor(`(${dialogNow})() && (${dialogNow})().title === ${JSON.stringify(title)} && (${dialogNow})()`, timeoutMs);
  } catch (e) {
    const shown = await term.exec(`return (${dialogNow})()`).catch(() => null);
    e.message += `; on screen: ${JSON.stringify(shown)}`;
    throw e;
  }
}

/* Presses a button of the dialog (its confirm button unless told), once the dialog has grown into place; does not wait for it to close. */
async function pressButton(term, selector = '.swal2-confirm') {
  // A dialog grows into place: the driver aims at the button where it is when asked, so a press
  // aimed while it still grows can land beside the button once the click comes.
  await term.waitFor(() => {
    const p = document.querySelector('.swal2-popup');
    return !!p && (typeof p.getAnimations !== 'function' || p.getAnimations({ subtree: true }).every((a) => a.playState !== 'running' || a.effect.target.closest('.swal2-icon')));
  }, 5000);
  await term.click(selector);
}

/* Presses the dialog's confirm button, once the dialog has grown into place; does not wait for it to close. */
function pressConfirm(term) {
  return pressButton(term, '.swal2-confirm');
}

/*
 * Presses the dialog's confirm button and waits until the dialog is gone and the dialog library has
 * handed the focus back (it does so a moment after closing): keys typed before that would land on
 * the element it focuses.
 */
async function confirmDialog(term) {
  await pressConfirm(term);
  await term.waitFor(() => !VoskReceiveApp.isDialogOpen() && !document.querySelector('.swal2-container'), 5000).catch(async (e) => {
    const shown = await term.exec(`return (${dialogNow})()`).catch(() => null);
    e.message += `; on screen: ${JSON.stringify(shown)}`;
    throw e;
  });
  await term.execAsync('VoskReceiveApp.whenFocusReturned().then(() => arguments[arguments.length - 1](true));');
}

module.exports = { dialogNow, waitDialog, pressButton, pressConfirm, confirmDialog };

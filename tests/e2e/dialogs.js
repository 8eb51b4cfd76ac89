'use strict';
// Dialog steps shared by the end-to-end tests.

/*
 * Presses the dialog's confirm button and waits until the dialog is gone and the dialog library has
 * handed the focus back (it does so a moment after closing): keys typed before that would land on
 * the element it focuses.
 */
async function confirmDialog(term) {
  await term.click('.swal2-confirm');
  await term.waitFor(() => !VoskReceiveApp.isDialogOpen() && !document.querySelector('.swal2-container'), 5000).catch(async (e) => {
    const shown = await term
      .exec(`const p = document.querySelector('.swal2-popup');
        return p ? { title: (p.querySelector('.swal2-title') || {}).textContent, text: p.innerText.trim() } : null;`)
      .catch(() => null);
    e.message += `; on screen: ${JSON.stringify(shown)}`;
    throw e;
  });
  await term.execAsync('VoskReceiveApp.whenFocusReturned().then(() => arguments[arguments.length - 1](true));');
}

module.exports = { confirmDialog };

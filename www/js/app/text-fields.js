/*
 * Page controller — the text fields: a field's text set from a script, and the clerk's edits at
 * the edge of empty, made so that typed text redraws only its field.
 *
 * The web engine redraws the whole window, not just the field, whenever the text node that
 * holds a focused field's caret is taken away: its own editing does that when a field is
 * emptied or when the first text goes into a field that was emptied, and setting a focused
 * field's value from a script does it every time. With the document's selection let go
 * first, the same change redraws only the field. So a script sets a field's text through
 * setFieldText, and a field the clerk types into takes keepEditsLocal, which makes those
 * edits the page's own: the same text, the caret after it, and an input event, as the
 * engine's would give.
 */
// owns: App.setFieldText App.edgeEditText App.keepEditsLocal
(function () {
  'use strict';

  const App = window.VoskReceiveApp;

  /* Sets a field's text, the selection let go first when the field has the focus; the caret after it. */
  App.setFieldText = function setFieldText(input, text) {
    const focused = input.ownerDocument.activeElement === input;
    const sel = focused ? input.ownerDocument.defaultView.getSelection() : null;
    if (sel) sel.removeAllRanges();
    input.value = text;
    if (focused) input.setSelectionRange(input.value.length, input.value.length);
  };

  /*
   * The text an edit gives when the engine would take the caret's node away with it: the edit
   * that empties the field (a deletion of all of it, or of its one character from the caret's
   * side), or text put into an empty field. null for every other edit, which the engine makes
   * as usual, with its undo. value: the field's text; start, end: its selection; type, data:
   * the edit's (an InputEvent's inputType and data).
   */
  App.edgeEditText = function edgeEditText(value, start, end, type, data) {
    const t = String(type || '');
    if (t === 'insertText' || t === 'insertReplacementText' || t === 'insertFromPaste') {
      // a one-line field takes pasted line breaks as spaces, as the engine's own paste does
      return value === '' && typeof data === 'string' && data !== '' ? data.replace(/\r\n|\r|\n/g, ' ') : null;
    }
    // a cut or a drag also moves the text elsewhere: the engine's to do
    if (t.indexOf('delete') !== 0 || t === 'deleteByCut' || t === 'deleteByDrag' || value === '') return null;
    if (start !== end) return start === 0 && end === value.length ? '' : null;
    // one character left (a letter with its marks is more than one: a deletion may take only a mark)
    if (Array.from(value).length !== 1) return null;
    if (/Backward$/.test(t) && start === value.length) return '';
    if (/Forward$/.test(t) && start === 0) return '';
    return null;
  };

  /* Makes the edits edgeEditText answers for the page's own on this field. */
  App.keepEditsLocal = function keepEditsLocal(input) {
    input.addEventListener('beforeinput', function (ev) {
      if (ev.isComposing || !ev.cancelable) return;
      const start = input.selectionStart;
      const end = input.selectionEnd;
      if (start === null || end === null) return;
      const text = App.edgeEditText(input.value, start, end, ev.inputType, ev.data);
      if (text === null || (input.maxLength >= 0 && text.length > input.maxLength)) return;
      ev.preventDefault();
      App.setFieldText(input, text);
      const View = input.ownerDocument.defaultView;
      input.dispatchEvent(new View.InputEvent('input', { bubbles: true, inputType: ev.inputType, data: ev.data }));
    });
  };
})();

'use strict';
// The 58 mm roll as the engine lays it out, read from the PDF the terminal sent to a CUPS
// scheduler of the test's own, word by word with their boxes: every row is its label at the right
// and its value, with a visible gap between them where the value stands beside its label, or the
// value whole on the line beneath; a label never wraps, a value never splits (an amount and its
// unit, the formula, a date and its time, a supplier's name and code). The 80 mm roll keeps each
// value beside its label. The steps run in order on one profile.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { canRunCupsd } = require('./cups-sandbox');
const { waitDialog, confirmDialog } = require('./dialogs');
const { closeShift, openShift, chooseSupplier, PRINTING, startPrintingCounter } = require('./steps');

const skip = canRunCupsd() ? false : 'needs root, cupsd, cups-pdf and poppler-utils';
const { settingsKey: SETTINGS_KEY, supplier: SUPPLIER, user: USER } = PRINTING;
const ROLL58 = 'Roll58';
const ROLL80 = PRINTING.queue;

// a price of seven digits, and an item whose rate is a factor times the tenant's factor price
// the largest price a kilogram may have, for the longest figures a receipt can carry
const KG_ITEM = { ...PRINTING.item, unit_price: 999999.99 };
const FACTOR_ITEM = { id: 12, name: 'لبن جاموسي', has_factor: true, unit_price: 0 };
// names too long to stand beside their labels on 58 mm
const STORE = { id: 3, name: 'مخزن الحبوب والأعلاف بالعاشر' };
const BOX = { id: 2, name: 'صندوق الاستلام والصرف اليومي' };

// the least room between a label and its value beside it, in mm (a space between words is about 1)
const GAP_MM = 1.8;
// a date and a time, in either digits
const D = '[0-9\\u0660-\\u0669]';
const DATE_TIME = new RegExp(`^(?=.*${D}{1,4}[/.-]${D}{1,2}[/.-]${D}{1,4})(?=.*${D}{1,2}:${D}{2}).*$`);

/*
 * An Arabic word as the PDF gives it once NFKC-normalised: its letters from left to right, that
 * is reversed, with a lam–alef ligature still lam then alef.
 */
const seen = (word) => [...word].reverse().join('').replace(/([اأإآ])ل/g, 'ل$1');
/* Arabic words in a right-to-left line: as they stand from left to right. */
const seenPhrase = (text) => text.split(' ').reverse().map(seen);

/*
 * The first page's lines from the top, each its words from left to right with their boxes in mm;
 * glyphs the PDF splits a word into (less than 0.5 mm apart) count as one word.
 */
function linesOf(cups, file) {
  const words = cups.pdfWords(file).map((w) => ({ ...w, text: w.text.normalize('NFKC') }));
  const lines = [];
  for (const w of words.sort((a, b) => a.y0 - b.y0)) {
    const mid = (w.y0 + w.y1) / 2;
    const line = lines.find((l) => Math.abs(l.mid - mid) < 1.2);
    if (line) line.words.push(w);
    else lines.push({ mid, words: [w] });
  }
  return lines.map((l) => l.words.sort((a, b) => a.x0 - b.x0).reduce((out, w) => {
    const last = out[out.length - 1];
    if (last && w.x0 - last.x1 < 0.5) out[out.length - 1] = { ...last, text: last.text + w.text, x1: w.x1 };
    else out.push({ ...w });
    return out;
  }, []));
}

/*
 * The rows as the paper shows them, for labels in their order: each label's words at the right
 * end of one line, and its value: the words left of it on that line (then the gap between them),
 * else the line beneath; `lines` counts the lines the value takes up to the next label.
 * Gives [{label, value, where, gap, lines}] with value the words joined by spaces.
 */
function readRows(lines, labels) {
  const at = [];
  let from = 0;
  for (const label of labels) {
    const words = seenPhrase(label);
    let found = null;
    for (let i = from; i < lines.length && !found; i++) {
      const texts = lines[i].map((w) => w.text);
      const k = texts.length - words.length;
      if (k >= 0 && words.every((w, j) => texts[k + j] === w)) found = { line: i, start: k };
    }
    at.push(found);
    if (found) from = found.line + 1;
  }
  return labels.map((label, n) => {
    const here = at[n];
    if (!here) return { label, value: null, where: 'no label on one line', gap: null, lines: 0 };
    const beside = lines[here.line].slice(0, here.start);
    // the last label's value ends on its own line, or on the line beneath
    const next = at.slice(n + 1).find(Boolean);
    const end = next ? next.line : Math.min(lines.length, here.line + (beside.length ? 1 : 2));
    const below = lines.slice(here.line + 1, end);
    if (beside.length) {
      const gap = lines[here.line][here.start].x0 - beside[beside.length - 1].x1;
      return { label, value: beside.map((w) => w.text).join(' '), where: 'beside', gap, lines: 1 + below.length };
    }
    const first = below[0] || [];
    return { label, value: first.map((w) => w.text).join(' '), where: 'below', gap: null, lines: below.length };
  });
}

/*
 * Checks the paper's rows against [label, value (its words from left to right, or a pattern),
 * where ('beside' or 'below')]: each label on one line, each value whole on one line, each value
 * beside its label at least GAP_MM from it.
 */
function assertRows(cups, file, wanted, what) {
  const lines = linesOf(cups, file);
  const shown = lines.map((l) => l.map((w) => w.text).join(' ')).join('\n');
  const got = readRows(lines, wanted.map((w) => w[0])).map((r, i) => {
    const want = wanted[i][1];
    const value = want instanceof RegExp && r.value !== null && want.test(r.value) ? want : r.value;
    return [r.label, value, r.where, r.lines, r.where === 'beside' ? r.gap >= GAP_MM || `a gap of ${r.gap.toFixed(2)} mm` : true];
  });
  const want = wanted.map(([label, value, where]) => [label, Array.isArray(value) ? value.join(' ') : value, where, 1, true]);
  assert.deepEqual(got, want, `${what}, as laid out:\n${shown}`);
}

const setPaper = (term, printer, width) =>
  term.exec('localStorage.setItem(arguments[0], JSON.stringify({ silent_print: true, printer_name: arguments[1], copies: "1", paper_width: arguments[2] })); return true;',
    SETTINGS_KEY, printer, width);

/* A delivery of `item` (its index), `weight` on the pad, a factor preset where given and cash paid; saved and printed. */
async function saveDelivery(term, cups, queue, { item, weight, preset, cash }) {
  await term.waitFor(() => !document.querySelector('.swal2-container'), 5000);
  await term.click('#btnResetEntry');
  await chooseSupplier(term, SUPPLIER.code, SUPPLIER.id);
  await term.click(`#itemButtons button[data-idx="${item}"]`);
  for (const k of weight) await term.click(`#numpad button[data-k="${k}"]`);
  if (preset) await term.click(`#factorPresets button[data-preset="${preset}"]`);
  await term.clear('#cashInput');
  if (cash) await term.type('#cashInput', cash);
  const before = cups.lastJobId(queue);
  await term.click('#btnSave');
  await waitDialog(term, 'تم الحفظ');
  await confirmDialog(term);
  const job = await cups.waitJob(queue, (j) => j.id > before);
  return { job, receipt: JSON.parse(await term.localStorage('vosk-receive-last-receipt-v1')) };
}

describe('the 58 mm roll', { skip, timeout: 240000 }, () => {
  let counter;
  let cups;
  let term;

  before(async () => {
    counter = await startPrintingCounter();
    ({ cups, term } = counter);
    cups.addPdf(ROLL58, '58x300');
    counter.srv.fixture({ items: [KG_ITEM, FACTOR_ITEM], stores: [STORE], cash_boxes: [BOX] });
    await term.click('#syncBtn');
    await waitDialog(term, 'تمت المزامنة', 20000);
    await confirmDialog(term);
    // the shift opened before the sync holds the old names: a new one takes the long ones
    await setPaper(term, ROLL58, '58');
    const before = cups.lastJobId(ROLL58);
    await closeShift(term, 1000);
    await cups.waitJob(ROLL58, (j) => j.id > before);
    await term.waitFor(() => !document.querySelector('.swal2-container') && !VoskReceiveApp.state.shiftChanging, 10000);
    await openShift(term, { store: STORE.id, box: BOX.id, opening: 1000 });
  });
  after(async () => {
    if (counter) await counter.stop();
  });

  test('the receipt: each value beside its label with a gap, or whole beneath it', async () => {
    const head = (receipt) => [
      ['رقم الإيصال', [receipt.receipt_no], 'beside'],
      ['التاريخ', DATE_TIME, 'beside'],
      ['المستلم', seenPhrase(USER.name), 'beside'],
      ['المورد', [`#${SUPPLIER.code}`, ...seenPhrase(SUPPLIER.name)], 'below'],
    ];
    // [what, the delivery, its rows after the head's]
    const cases = [
      ['by the kilogram, with cash paid', { item: 0, weight: '12.345', cash: '1500' }, [
        ['الصنف', seenPhrase(KG_ITEM.name), 'beside'],
        ['الوزن', [seen('كجم'), '12.345'], 'beside'],
        ['سعر الكيلو', ['999,999.99'], 'beside'],
        ['المعادلة', ['12.345', '×', '999999.99', seen('ج.م/كجم')], 'below'],
        ['الإجمالي', [seen('ج.م'), '12,344,999.88'], 'beside'],
        ['صرف نقدي', [seen('ج.م'), '1,500.00'], 'beside'],
        ['الرصيد السابق', ['100.00'], 'beside'],
        // 100 + 12,344,999.88 − 1,500
        ['الرصيد بعد الاستلام', ['12,343,599.88'], 'below'],
      ]],
      ['by a factor', { item: 1, weight: '12.345', preset: '6.8' }, [
        ['الصنف', seenPhrase(FACTOR_ITEM.name), 'beside'],
        ['الوزن', [seen('كجم'), '12.345'], 'beside'],
        ['المعامل', ['6.8'], 'beside'],
        ['سعر المعامل', ['3.15'], 'beside'],
        ['المعادلة', ['12.345', '×', '6.8', '×', '3.15'], 'beside'],
        ['الإجمالي', [seen('ج.م'), '264.43'], 'beside'],
        ['الرصيد السابق', ['12,343,599.88'], 'beside'],
        ['الرصيد بعد الاستلام', ['12,343,864.31'], 'below'],
      ]],
    ];
    for (const [what, delivery, rows] of cases) {
      const { job, receipt } = await saveDelivery(term, cups, ROLL58, delivery);
      assert.ok(Math.abs(cups.pdfInfo(job.pdf).widthMm - 58) < 1, `${what}: on the 58 mm roll`);
      assertRows(cups, cups.jobDocument(job.id), [...head(receipt), ...rows], what);
    }
  });

  test('the 80 mm roll: each value beside its label, as before', async () => {
    await setPaper(term, ROLL80, '80');
    const { job, receipt } = await saveDelivery(term, cups, ROLL80, { item: 0, weight: '12.345' });
    assert.ok(Math.abs(cups.pdfInfo(job.pdf).widthMm - 80) < 1, 'on the 80 mm roll');
    assertRows(cups, cups.jobDocument(job.id), [
      ['رقم الإيصال', [receipt.receipt_no], 'beside'],
      ['التاريخ', DATE_TIME, 'beside'],
      ['المستلم', seenPhrase(USER.name), 'beside'],
      ['المورد', [`#${SUPPLIER.code}`, ...seenPhrase(SUPPLIER.name)], 'beside'],
      ['الصنف', seenPhrase(KG_ITEM.name), 'beside'],
      ['الوزن', [seen('كجم'), '12.345'], 'beside'],
      ['سعر الكيلو', ['999,999.99'], 'beside'],
      ['المعادلة', ['12.345', '×', '999999.99', seen('ج.م/كجم')], 'beside'],
      ['الإجمالي', [seen('ج.م'), '12,344,999.88'], 'beside'],
      ['الرصيد السابق', ['12,343,864.31'], 'beside'],
      ['الرصيد بعد الاستلام', ['24,688,864.19'], 'beside'],
    ], 'the 80 mm receipt');
  });

  test('the shift report: long names whole beneath their labels, every amount beside its own', async () => {
    await setPaper(term, ROLL58, '58');
    const before = cups.lastJobId(ROLL58);
    await closeShift(term, 0);
    const job = await cups.waitJob(ROLL58, (j) => j.id > before);
    assertRows(cups, cups.jobDocument(job.id), [
      ['المستخدم', seenPhrase(USER.name), 'beside'],
      ['المحطة', /^[A-Z0-9]+$/, 'beside'],
      ['الصندوق', seenPhrase(BOX.name), 'below'],
      ['المخزن', seenPhrase(STORE.name), 'below'],
      ['الفتح', DATE_TIME, 'beside'],
      ['التقفيل', DATE_TIME, 'beside'],
      ['عدد العمليات', ['3'], 'beside'],
      ['إجمالي الوزن', [seen('كجم'), '37.035'], 'beside'],
      // 2 × 12,344,999.88 + 264.43
      ['إجمالي القيمة', ['24,690,264.19'], 'beside'],
      ['نقدية البداية', ['1,000.00'], 'beside'],
      ['صرف نقدي', ['1,500.00'], 'beside'],
      ['النقدية المتوقعة', ['-500.00'], 'beside'],
      ['النقدية المعدودة', ['0.00'], 'beside'],
      ['الفرق', ['500.00'], 'beside'],
    ], 'the shift report');
  });
});

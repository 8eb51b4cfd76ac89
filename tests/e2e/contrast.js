'use strict';
// How readable the texts of a part of the page are as drawn: each text's colour against the
// colour under it, as the contrast ratio of the web's accessibility guidelines.
//
//   const low = await lowContrast(term, '.swal2-popup');   // [{text, ratio, needs, fg, bg, at}]
//
// The colour under a text is worked out from the page's own styles: the background colours of
// the text's element and every element around it, laid over one another from the window's down,
// each faded by the opacity of its group; a gradient counts by its least favourable colour. The
// text's colour is laid over that. What a control shows without a text node of its own (a
// field's value, a select's chosen entry) counts as its text; disabled controls and what is
// inside a part marked inactive (aria-disabled) do not count (the guidelines leave inactive
// controls out), nor does what is not shown (a text clipped to one pixel for screen readers
// among it). Large text (24 px, or 18.66 px bold) needs 3:1, every other text 4.5:1.

/* Runs in the page: the texts inside `root` (a selector) drawn with too little contrast. */
function lowContrastTexts(root) {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c || '');
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a),
    g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a),
    a: 1,
  });
  const lum = (c) => {
    const ch = (v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  const hex = (c) => '#' + [c.r, c.g, c.b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
  // the colours a box may show under its text: its background colour over what lies under it,
  // or each colour of a gradient
  const under = (e) => {
    const chain = [];
    for (let a = e; a; a = a.parentElement) chain.unshift(a);
    let fade = 1;
    let colours = [{ r: 255, g: 255, b: 255, a: 1 }];
    for (const a of chain) {
      const s = getComputedStyle(a);
      fade *= Number(s.opacity);
      const stops = (s.backgroundImage.match(/rgba?\([^)]+\)/g) || []).map(parse);
      const bg = parse(s.backgroundColor);
      if (stops.length) colours = stops.map((c) => over({ ...c, a: c.a * fade }, colours[0]));
      else if (bg && bg.a > 0) colours = colours.map((u) => over({ ...bg, a: bg.a * fade }, u));
    }
    return { colours, fade };
  };
  const shown = (e) => {
    if (e.closest('[hidden], script, style')) return false;
    const s = getComputedStyle(e);
    const b = e.getBoundingClientRect();
    return s.visibility === 'visible' && e.getClientRects().length > 0 && (b.width > 1 || b.height > 1);
  };
  const check = (e, text, out) => {
    if (e.closest(':disabled, [aria-disabled="true"]') || !shown(e)) return;
    const s = getComputedStyle(e);
    const size = parseFloat(s.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
    const needs = large ? 3 : 4.5;
    const { colours, fade } = under(e);
    const fg = parse(s.color);
    let worst = null;
    for (const bg of colours) {
      const ink = over({ ...fg, a: fg.a * fade }, bg);
      const r = ratio(ink, bg);
      if (!worst || r < worst.ratio) worst = { ratio: r, fg: hex(ink), bg: hex(bg) };
    }
    const b = e.getBoundingClientRect();
    out.all++;
    if (worst.ratio < needs - 0.005) {
      out.low.push({ text: text.slice(0, 30), ratio: Math.round(worst.ratio * 100) / 100, needs, fg: worst.fg, bg: worst.bg,
        at: (e.id ? '#' + e.id : e.tagName.toLowerCase()) + [...e.classList].map((c) => '.' + c).join(''), y: Math.round(b.top) });
    }
  };
  const out = { low: [], all: 0 };
  for (const box of document.querySelectorAll(root)) {
    const walk = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    for (let t = walk.nextNode(); t; t = walk.nextNode()) {
      if (t.data.trim() && t.parentElement && !t.parentElement.matches('select, option')) check(t.parentElement, t.data.trim(), out);
    }
    for (const f of box.querySelectorAll('input:not([type=checkbox]):not([type=radio]):not([type=file]), select, textarea')) {
      const text = f.tagName === 'SELECT' ? (f.selectedOptions[0] ? f.selectedOptions[0].text : '') : f.value;
      if (text.trim()) check(f, text.trim(), out);
    }
  }
  return out;
}

/* The texts inside `root` with too little contrast, and how many texts were looked at. */
function lowContrast(term, root) {
  return term.exec(`return (${lowContrastTexts})(arguments[0])`, root);
}

module.exports = { lowContrast, lowContrastTexts };

'use strict';
// Deterministic demo data for the tenant server. The same counts always give the same
// catalog, so tests and benchmarks can name suppliers and items by id and expect stable
// names, codes, phones and balances. Generation is a single pass with a tiny PRNG:
// 20,000 suppliers and 2,000 items take a few milliseconds.

const DEMO_EMAIL = 'demo@mervolant.test';
const DEMO_PASSWORD = 'demo1234';

const FIRST = [
  'محمد', 'أحمد', 'محمود', 'مصطفى', 'علي', 'حسن', 'حسين', 'إبراهيم', 'عبد الله', 'عبد الرحمن',
  'خالد', 'سيد', 'عمر', 'يوسف', 'طارق', 'سامي', 'عادل', 'جمال', 'كريم', 'هشام',
  'رمضان', 'شعبان', 'صابر', 'فتحي', 'ناصر', 'وليد', 'ياسر', 'مجدي', 'سعيد', 'رضا',
  'فاطمة', 'زينب', 'عائشة', 'مريم', 'هدى', 'سعاد', 'نادية', 'سامية', 'أم هاشم', 'صباح',
];
const FATHER = [
  'عبد العزيز', 'عبد الحميد', 'عبد الفتاح', 'عبد السلام', 'عبد الغني', 'السيد', 'محمد', 'أحمد', 'حسن', 'إبراهيم',
  'إسماعيل', 'منصور', 'عثمان', 'بكر', 'سليمان', 'عوض', 'فرج', 'شحاتة', 'زكي', 'رجب',
  'جابر', 'حامد', 'راشد', 'سالم', 'نصر', 'بدوي', 'عيد', 'خليل', 'صالح', 'مرسي',
  'قاسم', 'درويش', 'غريب', 'هلال', 'متولي', 'عطية', 'توفيق', 'شوقي', 'فهمي', 'لطفي',
];
const FAMILY = [
  'الشرقاوي', 'المنوفي', 'البحيري', 'الدمياطي', 'الفيومي', 'الصعيدي', 'النجار', 'الحداد', 'الزيات', 'العطار',
  'الجزار', 'الفلاح', 'البنا', 'الخولي', 'السقا', 'الطحان', 'القاضي', 'المصري', 'الأسيوطي', 'السوهاجي',
  'الغمراوي', 'الشاذلي', 'البدري', 'الحلواني', 'الكفراوي', 'الطنطاوي', 'الزقازيقي', 'البلتاجي', 'الدسوقي', 'العشري',
];
const VILLAGES = ['كفر الشيخ', 'ميت غمر', 'بنها', 'طنطا', 'المنصورة', 'دمنهور', 'شبين الكوم', 'الزقازيق', 'قليوب', 'فاقوس'];

// Goods bought by weight. Factor goods are priced weight × quality factor × factor price
// (milk by its fat content), the others weight × price per kilogram.
const KG_GOODS = [
  ['ذرة صفراء', 11.5], ['ذرة بيضاء', 12.25], ['قمح بلدي', 13.75], ['أرز شعير', 14], ['فول بلدي', 32.5],
  ['عدس', 38], ['سمسم', 61], ['فول سوداني', 45.5], ['شعير', 10.75], ['قطن زهر', 52],
  ['بصل', 6.5], ['بطاطس', 8.25], ['طماطم', 7], ['برسيم دريس', 4.5], ['تبن', 2.25],
];
const FACTOR_GOODS = ['لبن جاموسي', 'لبن بقري', 'لبن خليط', 'لبن ماعز'];
const GRADES = ['', ' — درجة أولى', ' — درجة ثانية', ' — فرز', ' — تجاري'];

const DEFAULT_ABILITIES = Object.freeze({
  manual_weight: true,
  cash_payout: true,
  create_supplier: true,
  shift: true,
  price_override: true,
  statement: true,
});

/** mulberry32: small, fast and good enough for demo data. */
function prng(seed) {
  let a = seed >>> 0;
  return function next() {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function round2(x) {
  return Math.round(x * 100) / 100;
}

function supplierCode(id) {
  return String(1000 + id);
}

/**
 * Supplier names are a mixed-radix walk over first × father × family names, so the first
 * 48,000 are all different (search tests can rely on a name finding one supplier).
 */
function supplierName(i) {
  const first = FIRST[i % FIRST.length];
  const father = FATHER[Math.floor(i / FIRST.length) % FATHER.length];
  const family = FAMILY[Math.floor(i / (FIRST.length * FATHER.length)) % FAMILY.length];
  const round = Math.floor(i / (FIRST.length * FATHER.length * FAMILY.length));
  return `${first} ${father} ${family}` + (round ? ` ${round + 1}` : '');
}

function makeSuppliers(count, rand) {
  const out = new Array(count);
  const prefixes = ['010', '011', '012', '015'];
  for (let i = 0; i < count; i += 1) {
    const id = i + 1;
    // Every seventh supplier has no phone, so empty phones show up in lists and searches.
    let phone = '';
    if (id % 7 !== 0) {
      phone = prefixes[Math.floor(rand() * prefixes.length)] + String(Math.floor(rand() * 1e8)).padStart(8, '0');
    }
    // Most owe nothing or a moderate sum; a few carry a negative balance (cash advanced).
    const r = rand();
    let balance = 0;
    if (r < 0.6) balance = round2(rand() * 50000);
    else if (r < 0.68) balance = -round2(rand() * 3000);
    out[i] = {
      id,
      code: supplierCode(id),
      name: supplierName(i),
      phone,
      address: VILLAGES[i % VILLAGES.length],
      balance,
      price_list_id: id % 10 === 0 ? 1 : null,
    };
  }
  return out;
}

function makeItems(count, rand) {
  const out = new Array(count);
  let kg = 0;
  let factor = 0;
  for (let i = 0; i < count; i += 1) {
    const id = i + 1;
    // One item in four is priced by factor; the first two items are one of each kind.
    const hasFactor = i === 1 || (i > 1 && i % 4 === 3);
    let name;
    let unitPrice;
    if (hasFactor) {
      const base = FACTOR_GOODS[factor % FACTOR_GOODS.length];
      const round = Math.floor(factor / FACTOR_GOODS.length);
      name = base + (round ? ` (${round + 1})` : '');
      unitPrice = 0;
      factor += 1;
    } else {
      const [base, price] = KG_GOODS[kg % KG_GOODS.length];
      const grade = Math.floor(kg / KG_GOODS.length);
      const suffix = grade < GRADES.length ? GRADES[grade] : ` (${grade + 1})`;
      name = base + suffix;
      unitPrice = grade === 0 ? price : round2(price * (0.85 + rand() * 0.3));
      kg += 1;
    }
    out[i] = { id, name, has_factor: hasFactor, unit_price: unitPrice };
  }
  return out;
}

/**
 * The whole seeded catalog.
 * @param {{suppliers?: number, items?: number}} [opts]
 */
function makeSeed(opts = {}) {
  const supplierCount = countOr(opts.suppliers, 300);
  const itemCount = countOr(opts.items, 20);
  const rand = prng(0x5eed + supplierCount * 31 + itemCount);
  return {
    company: 'شركة وادي النخيل للألبان والحاصلات',
    user: { id: 1, name: 'مستخدم تجريبي', email: DEMO_EMAIL, username: 'demo', password: DEMO_PASSWORD },
    abilities: { ...DEFAULT_ABILITIES },
    items: makeItems(itemCount, rand),
    suppliers: makeSuppliers(supplierCount, rand),
    cash_boxes: [
      { id: 1, name: 'الخزنة الرئيسية' },
      { id: 2, name: 'صندوق الاستلام' },
      { id: 3, name: 'صندوق الفرع' },
    ],
    stores: [
      { id: 1, name: 'مخزن الخامات' },
      { id: 2, name: 'مخزن الألبان' },
      { id: 3, name: 'مخزن الحبوب' },
    ],
    settings: {
      purchase_receiving_factor_price: 2.75,
      manufacturing_purchase_price_by_supplier: false,
    },
  };
}

function countOr(v, dflt) {
  if (v === undefined || v === null) return dflt;
  const n = Number(v);
  if (!Number.isInteger(n) || n < 0) throw new Error(`invalid count: ${v}`);
  return n;
}

module.exports = { makeSeed, supplierCode, round2, DEMO_EMAIL, DEMO_PASSWORD, DEFAULT_ABILITIES };

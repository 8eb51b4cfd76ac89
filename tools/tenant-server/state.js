'use strict';
// The tenant's data as the fake server keeps it in memory: catalog (items, suppliers, cash
// boxes, stores, settings), the one demo user with its abilities, issued tokens, and what
// terminals have pushed (intakes, created suppliers, shifts). Suppliers and items are kept
// sorted by id with a map beside them, so lookups are O(1) and a pull page is a binary
// search plus a slice.

const { makeSeed, supplierCode, round2 } = require('./seed');

class TenantState {
  constructor(counts) {
    this.reseed(counts);
  }

  reseed(counts = {}) {
    const seed = makeSeed(counts);
    this.company = seed.company;
    this.user = seed.user;
    this.abilities = seed.abilities;
    this.settings = seed.settings;
    this.cashBoxes = seed.cash_boxes;
    this.stores = seed.stores;
    // Seeded rows are already in their final form and id order.
    this.setItems(seed.items, true);
    this.setSuppliers(seed.suppliers, true);

    this.tokens = new Map(); // token -> { user_id, device_name, issued_at }
    this.intakes = []; // accepted rows, in order of acceptance
    this.intakeById = new Map();
    this.intakesBySupplier = new Map(); // String(supplier id) -> accepted rows
    this.newSuppliers = []; // suppliers created from pushes
    this.newSupplierByClientId = new Map();
    this.shifts = new Map(); // client_request_id -> stored shift
  }

  setItems(list, trusted = false) {
    const items = trusted ? list : list.map((it, i) => ({
      id: it.id === undefined || it.id === null ? i + 1 : Number(it.id),
      name: String(it.name ?? ''),
      has_factor: it.has_factor === true,
      unit_price: Number.isFinite(Number(it.unit_price)) ? Number(it.unit_price) : 0,
    }));
    if (!trusted) items.sort((a, b) => a.id - b.id);
    this.items = items;
    this.itemById = new Map(items.map((it) => [String(it.id), it]));
  }

  setSuppliers(list, trusted = false) {
    const suppliers = trusted ? list : list.map((s, i) => {
      const id = s.id === undefined || s.id === null ? i + 1 : Number(s.id);
      return {
        id,
        code: 'code' in s ? s.code : supplierCode(id),
        name: String(s.name ?? ''),
        phone: s.phone === undefined || s.phone === null ? '' : String(s.phone),
        address: s.address === undefined || s.address === null ? '' : String(s.address),
        balance: Number.isFinite(Number(s.balance)) ? Number(s.balance) : 0,
        price_list_id: s.price_list_id === undefined ? null : s.price_list_id,
      };
    });
    if (!trusted) suppliers.sort((a, b) => a.id - b.id);
    this.suppliers = suppliers;
    this.supplierById = new Map(suppliers.map((s) => [String(s.id), s]));
    this.nextSupplierId = suppliers.length ? suppliers[suppliers.length - 1].id + 1 : 1;
  }

  /** Creates a supplier at the end of the id order (ids only grow, so the list stays sorted). */
  addSupplier({ name, phone, address }) {
    const id = this.nextSupplierId;
    this.nextSupplierId += 1;
    const s = { id, code: supplierCode(id), name, phone, address, balance: 0, price_list_id: null };
    this.suppliers.push(s);
    this.supplierById.set(String(id), s);
    return s;
  }

  /** Records an accepted intake and moves its supplier's balance by amount less cash paid. */
  addIntake(row) {
    this.intakes.push(row);
    this.intakeById.set(row.client_request_id, row);
    const key = String(row.supplier_id);
    let list = this.intakesBySupplier.get(key);
    if (!list) {
      list = [];
      this.intakesBySupplier.set(key, list);
    }
    list.push(row);
    const s = this.supplierById.get(key);
    if (s) s.balance = round2(s.balance + row.amount - row.cash_paid);
  }

  intakesOf(supplierId) {
    return this.intakesBySupplier.get(String(supplierId)) || [];
  }

  /** Applies the parts of a fixture that are present; every other part stays. */
  applyFixture(fx = {}) {
    if (fx.company !== undefined) this.company = fx.company === null ? '' : String(fx.company);
    if (fx.user !== undefined) this.user = { ...this.user, ...fx.user };
    if (fx.abilities !== undefined) this.abilities = fx.abilities === null ? {} : { ...fx.abilities };
    if (fx.items !== undefined) this.setItems(requireList(fx.items, 'items'));
    if (fx.suppliers !== undefined) this.setSuppliers(requireList(fx.suppliers, 'suppliers'));
    if (fx.cash_boxes !== undefined) this.cashBoxes = requireList(fx.cash_boxes, 'cash_boxes').map((c) => ({ ...c }));
    if (fx.stores !== undefined) this.stores = requireList(fx.stores, 'stores').map((c) => ({ ...c }));
    if (fx.settings !== undefined) this.settings = fx.settings === null ? {} : { ...fx.settings };
    if (fx.factor_price !== undefined) {
      this.settings = { ...this.settings, purchase_receiving_factor_price: fx.factor_price };
    }
  }

  snapshot() {
    return {
      intakes: this.intakes.map((r) => ({ ...r })),
      suppliers: this.suppliers.map((s) => ({ ...s })),
      new_suppliers: this.newSuppliers.map((s) => ({ ...s })),
      shifts: [...this.shifts.values()].map((s) => ({ ...s })),
      tokens: this.tokens.size,
    };
  }
}

function requireList(v, name) {
  if (!Array.isArray(v)) throw new Error(`${name} must be a list`);
  return v;
}

module.exports = { TenantState };

'use strict';
// A row of the device's history (VoskReceiveHistory) as the save flow stores it, shared by the
// history, shift and report tests: one receipt of 10 kg at 11.5, saved an hour before `now`,
// not yet uploaded.

function historyRow(now, id, extra = {}) {
  return {
    client_request_id: id,
    receipt_no: 'RC-K7Q-250310-0001',
    received_at: new Date(now - 3600000).toISOString(),
    user_id: 5,
    shift_client_id: 'SH1',
    supplier_id: 7,
    supplier_code: '1007',
    supplier_name: 'محمد',
    item_id: 1,
    item_name: 'ذرة',
    has_factor: false,
    weight: 10,
    factor: null,
    rate: 11.5,
    amount: 115,
    cash_paid: 0,
    synced: false,
    balance_included: false,
    ...extra,
  };
}

/*
 * A receipt of supplier 3 not yet uploaded, received at `at` (ms), with a client id and number of
 * its own: the device rows of the suppliers page's statement tests.
 */
let seq = 0;
function supplierEntry(at, extra = {}) {
  seq += 1;
  return {
    client_request_id: 'r' + seq, receipt_no: 'RC-K7Q-240330-' + seq, received_at: new Date(at).toISOString(),
    supplier_id: 3, supplier_code: 'S3', item_name: 'قمح', weight: 1250.5, amount: 100, cash_paid: 0,
    synced: false, balance_included: false, ...extra,
  };
}

module.exports = { historyRow, supplierEntry };

// The operations of the runtime's extensions, by name (op_rx, op_tx, ...).
/* global ops */
const table = ops;
export const op_create_worker = table.op_create_worker;
export const op_rx = table.op_rx;
export const op_tx = table.op_tx;
export const op_emit = table.op_emit;
export const op_packages_dir = table.op_packages_dir;
export const op_refuse_node_imports = table.op_refuse_node_imports;
export default table;

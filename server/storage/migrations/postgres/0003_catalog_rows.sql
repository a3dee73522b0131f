-- Catalog rows as records. Each row keeps its object's JSON text exactly as
-- the client wrote it ("Data" and "Files" with their key order), a place in
-- the catalog (positions are sparse, so that a row can go between two
-- others), and the change that wrote it. Deleted rows stay as tombstones.
-- Revisions are values of one change sequence per database (change_counter):
-- every change takes the next value inside its write transaction, so a
-- change with a higher revision never becomes visible before a lower one and
-- "changes since N" is exact. The server moves each catalog's rows_json into
-- catalog_rows when it starts (in batches, with progress in its log); a
-- moved catalog has rows_moved = 1 and "[]" as rows_json.
ALTER TABLE catalogs ADD COLUMN revision BIGINT NOT NULL DEFAULT 0;
ALTER TABLE catalogs ADD COLUMN columns_revision BIGINT NOT NULL DEFAULT 0;
ALTER TABLE catalogs ADD COLUMN rows_moved INTEGER NOT NULL DEFAULT 0;
CREATE INDEX catalogs_revision ON catalogs (revision);

CREATE TABLE catalog_rows (
  catalog_id TEXT NOT NULL,
  row_id TEXT NOT NULL,
  position BIGINT NOT NULL,
  row_json TEXT NOT NULL,
  deleted INTEGER NOT NULL,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  updated_by TEXT NOT NULL,
  revision BIGINT NOT NULL,
  PRIMARY KEY (catalog_id, row_id)
);
CREATE INDEX catalog_rows_order ON catalog_rows (catalog_id, deleted, position, row_id);
CREATE INDEX catalog_rows_revision ON catalog_rows (revision);

-- Earlier states of rows: written when a row changes, kept for merges and
-- the row history for as long as the server's history setting says.
CREATE TABLE row_history (
  catalog_id TEXT NOT NULL,
  row_id TEXT NOT NULL,
  revision BIGINT NOT NULL,
  position BIGINT NOT NULL,
  row_json TEXT NOT NULL,
  deleted INTEGER NOT NULL,
  updated_at BIGINT NOT NULL,
  updated_by TEXT NOT NULL,
  replaced_at BIGINT NOT NULL,
  PRIMARY KEY (catalog_id, row_id, revision)
);
CREATE INDEX row_history_replaced ON row_history (replaced_at);

CREATE TABLE column_renames (
  catalog_id TEXT NOT NULL,
  revision BIGINT NOT NULL,
  old_name TEXT NOT NULL,
  new_name TEXT NOT NULL,
  PRIMARY KEY (catalog_id, revision)
);

CREATE TABLE deleted_catalogs (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  revision BIGINT NOT NULL,
  deleted_at BIGINT NOT NULL
);
CREATE INDEX deleted_catalogs_revision ON deleted_catalogs (revision);

-- Answers to row operations by client op id, so that a replayed operation
-- is answered as the first time and applied once.
CREATE TABLE row_ops (
  user_id TEXT NOT NULL,
  op_id TEXT NOT NULL,
  catalog_id TEXT NOT NULL,
  answer_json TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  PRIMARY KEY (user_id, op_id)
);
CREATE INDEX row_ops_created ON row_ops (created_at);

-- value: the last revision handed out; floor: changes at or below it may
-- have been dropped (tombstones past the history setting), so a feed cursor
-- below it is answered 410.
CREATE TABLE change_counter (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  value BIGINT NOT NULL,
  floor BIGINT NOT NULL
);
INSERT INTO change_counter (id, value, floor) VALUES (1, 0, 0);

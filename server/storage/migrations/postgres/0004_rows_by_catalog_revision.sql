-- The changes feed reads each of a user's catalogs from a revision on
-- ("changes since N in this catalog"): an index range, where the index on
-- revision alone would walk every user's changes and the primary key every
-- row of the catalog.
CREATE INDEX catalog_rows_catalog_revision ON catalog_rows (catalog_id, revision);

-- The views saved with a catalog (name, filters, sort, columns, mode), as
-- the JSON array the client sent under "views"; NULL for a catalog without
-- any.
ALTER TABLE catalogs ADD COLUMN views_json TEXT;

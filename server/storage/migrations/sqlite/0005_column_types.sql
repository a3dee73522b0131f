-- The settings of a catalog's columns (types, list options, which are
-- required), as the JSON object the client sent under "columnTypes"; NULL
-- for a catalog whose columns are all required text.
ALTER TABLE catalogs ADD COLUMN column_types_json TEXT;

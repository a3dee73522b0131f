-- Rate-limit counters shared by every server on this database: one row per
-- key (a SHA-256 of the limiter's key text) with a fixed window. The purge
-- drops rows whose window has ended.
CREATE TABLE rate_limits (
  key_hash TEXT PRIMARY KEY,
  hits INTEGER NOT NULL,
  window_end BIGINT NOT NULL
);
CREATE INDEX rate_limits_window_end ON rate_limits (window_end);

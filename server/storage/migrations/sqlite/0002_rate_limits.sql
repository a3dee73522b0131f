-- Rate-limit counters in the database (used when servers share one; a
-- server alone on its SQLite file counts in memory). One row per key (a
-- SHA-256 of the limiter's key text) with a fixed window; the purge drops
-- rows whose window has ended.
CREATE TABLE rate_limits (
  key_hash TEXT PRIMARY KEY,
  hits INTEGER NOT NULL,
  window_end BIGINT NOT NULL
);
CREATE INDEX rate_limits_window_end ON rate_limits (window_end);

-- Roles of a server database, as the README's set-up creates them.
CREATE ROLE vgn_owner LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE;
CREATE ROLE vgn_reader LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOINHERIT;
ALTER ROLE vgn_reader SET default_transaction_read_only = on;
ALTER ROLE vgn_reader SET statement_timeout = '300s';
ALTER ROLE vgn_reader SET lock_timeout = '5s';
-- Functions that reach other sessions or hold a backend: no ordinary role
-- needs them, except the owner its advisory locks.
DO $$
DECLARE f regprocedure;
BEGIN
  FOR f IN SELECT p.oid::regprocedure FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
           WHERE n.nspname = 'pg_catalog'
             AND p.proname IN ('pg_terminate_backend', 'pg_cancel_backend', 'pg_sleep', 'pg_sleep_for', 'pg_sleep_until',
                               'pg_reload_conf', 'pg_rotate_logfile', 'pg_advisory_lock', 'pg_advisory_lock_shared',
                               'pg_try_advisory_lock', 'pg_try_advisory_lock_shared', 'pg_advisory_xact_lock',
                               'pg_advisory_xact_lock_shared', 'pg_try_advisory_xact_lock', 'pg_try_advisory_xact_lock_shared',
                               'pg_read_file', 'pg_read_binary_file', 'pg_ls_dir', 'pg_stat_file', 'lo_import', 'lo_export',
                               'dblink_connect')
  LOOP
    EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', f);
    IF f::text LIKE 'pg_%advisory%' THEN
      EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO vgn_owner', f);
    END IF;
  END LOOP;
END
$$;
-- A statement could lift the limits of its own transaction with set_config
-- and use up transaction ids with txid_current in a read-only transaction;
-- the activity views show every backend of the reader role the statements
-- of the others, literals included. The owner keeps what it uses.
REVOKE EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) TO vgn_owner;
REVOKE EXECUTE ON FUNCTION pg_catalog.txid_current() FROM PUBLIC;
REVOKE EXECUTE ON FUNCTION pg_catalog.pg_current_xact_id() FROM PUBLIC;
REVOKE SELECT ON pg_catalog.pg_stat_activity FROM PUBLIC;
REVOKE EXECUTE ON FUNCTION pg_catalog.pg_stat_get_activity(integer) FROM PUBLIC;
REVOKE EXECUTE ON FUNCTION pg_catalog.pg_stat_get_backend_activity(integer) FROM PUBLIC;
GRANT SELECT ON pg_catalog.pg_stat_activity TO vgn_owner;
GRANT EXECUTE ON FUNCTION pg_catalog.pg_stat_get_activity(integer) TO vgn_owner;

# The PostgreSQL server of the fault runs. Source it after faults_lib.sh and
# fl_init, then call pg_setup: it starts the server (tests/lib/pg_server.sh,
# whose functions are then at hand), creates RODERADI.KRS112MND with three
# rows, and writes the data source VK_PG and MERIDOLAN.INI for it.
. "$(dirname "${BASH_SOURCE[0]}")/../lib/pg_server.sh"

pg_setup() {
  pg_init
  pg_admin meridolan << 'SQL'
CREATE SCHEMA roderadi;
CREATE TABLE roderadi.krs112mnd (mandant integer PRIMARY KEY);
INSERT INTO roderadi.krs112mnd VALUES (1), (2), (3);
GRANT USAGE ON SCHEMA roderadi TO vkcheck;
GRANT SELECT ON roderadi.krs112mnd TO vkcheck;
SQL
  pg_data_source VK_PG
  fl_config MERIDOLAN.INI VK_PG vkcheck geheim-42
}

#ifndef VALKORIS_CONFIG_CONNECT_VALUES_H
#define VALKORIS_CONFIG_CONNECT_VALUES_H

#include "config/ini_lookup.h"

namespace valkoris {

// The three values a check connects with, looked up as the valkoris run
// looks them up: an empty section, client number 0 and the keys DATABASE,
// LOGIN and PASS, each lookup reading the file from its start.
struct ConnectValues {
  char database[kFieldBytes];
  char login[kFieldBytes];
  char pass[kFieldBytes];
  LookupPlace databasePlace;
  LookupPlace loginPlace;
  LookupPlace passPlace;
};

extern const char kDatabaseKey[];
extern const char kLoginKey[];
extern const char kPassKey[];

// Fills values from the configuration file with the key. The caller wipes
// values (WipeConnectValues) once the password has been used.
void ReadConnectValues(const char* path, const ValueKeySetting& key, ConnectValues& values);

void WipeConnectValues(ConnectValues& values);

// True when DATABASE and PASS were taken from the same record (one taken
// for every key): then the data source name is the password, and must not
// be shown.
bool DatabaseSharesPassRecord(const ConnectValues& values);

// The same for LOGIN: then the user name is the password.
bool LoginSharesPassRecord(const ConnectValues& values);

}  // namespace valkoris

#endif

#pragma once

// Databases as earlier releases left them, written down here for the tests that upgrade
// them (built with the sqlcipher tool, no key) and for the benches.

#include <string>

namespace dbtest {

// Version 20: the tables and indexes steps 11 to 20 leave, without rows.
inline constexpr const char* kVersion20Schema = R"(
CREATE TABLE USERS (id INTEGER PRIMARY KEY, level INTEGER, enabled BOOLEAN, username CHAR(16), password CHAR(64), reset_pwd BOOLEAN);
CREATE UNIQUE INDEX idxUser ON USERS (username);
CREATE TABLE CONFIG (id INTEGER PRIMARY KEY, option CHAR(16), value CHAR(64));
CREATE UNIQUE INDEX idxOption ON CONFIG (option);
CREATE TABLE APPLOG (id INTEGER PRIMARY KEY, Timestamp DATETIME NOT NULL, Slot INTEGER NOT NULL, Message CHAR(128));
CREATE INDEX idxSlot ON APPLOG (Slot);
CREATE TABLE RESULTS (Slot INTEGER NOT NULL, Serial INTEGER NOT NULL, Operator CHAR(16) NOT NULL,
  Start_time DATETIME NOT NULL, Finish_time DATETIME NOT NULL, Brand CHAR(32) NOT NULL, Product_code CHAR(32) NOT NULL,
  Batch CHAR(24) NOT NULL, Mode INTEGER NOT NULL, Result INTEGER NOT NULL, Visual_result INTEGER,
  SCBI_status INTEGER NOT NULL, SP_risk INTEGER NOT NULL, Avg_temp INTEGER NOT NULL, Book CHAR(16) NOT NULL,
  Sheet CHAR(16) NOT NULL, Cycle INTEGER NOT NULL, Sterilizer CHAR(32), Steril_serial CHAR(24), Load_number CHAR(16),
  Prog_number CHAR(16), Conditions CHAR (32), Observations CHAR (64), Sync_status INTEGER NOT NULL, Aux1 INTEGER,
  Aux2 INTEGER, Aux3 INTEGER, Aux4 CHAR(32), Archive_time DATETIME NOT NULL, Last_edit DATETIME, Checkpoint INTEGER,
  Process Integer, DValue Integer, Lote CHAR (32) NOT NULL DEFAULT 'QX3676WL',
  PRIMARY KEY (Slot, Start_time));
CREATE TABLE PRO_RESULTS (Serial INTEGER NOT NULL, Operator CHAR(16) NOT NULL, Start_time DATETIME NOT NULL,
  Finish_time DATETIME NOT NULL, Brand CHAR(32) NOT NULL, Product_code CHAR(32) NOT NULL, Batch CHAR(24) NOT NULL,
  Mode INTEGER NOT NULL, Result INTEGER NOT NULL, Visual_result INTEGER, Protein_level INTEGER,
  Avg_temp INTEGER NOT NULL, Book CHAR(16) NOT NULL, Sheet CHAR(16) NOT NULL, Cycle INTEGER NOT NULL,
  Washer CHAR(32), Washer_serial CHAR(24), Prog_number CHAR(16), Surface CHAR(32), Identification CHAR(32),
  Observations CHAR (64), Sync_status INTEGER NOT NULL, Aux1 INTEGER, Aux2 INTEGER, Aux3 INTEGER, Aux4 CHAR(32),
  Archive_time DATETIME NOT NULL, Last_edit DATETIME, Checkpoint INTEGER,
  Target_Time DATETIME, Group_ID CHAR (32), Slot INTEGER NOT NULL DEFAULT 1,
  Lote CHAR (32) NOT NULL DEFAULT 'QX3676WL', Umbral INTEGER NOT NULL DEFAULT 10, CheckIqas BOOLEAN DEFAULT -1,
  PRIMARY KEY (Serial, Start_time));
CREATE TABLE WASHER (id INTEGER PRIMARY KEY AUTOINCREMENT, serial CHAR(24) NOT NULL, brand CHAR(24) NOT NULL,
  Start_time DATETIME NOT NULL, Period INTEGER NOT NULL, measurements INTEGER NOT NULL, CantInstr INTEGER NOT NULL,
  iqasgroup CHAR(24));
CREATE TABLE INSTRUMENTS (id INTEGER PRIMARY KEY AUTOINCREMENT, name CHAR(24));
CREATE TABLE WASHER_INSTRUMENT (washer_id INTEGER, instrument_id INTEGER,
  FOREIGN KEY (washer_id) REFERENCES WASHER (id) ON DELETE CASCADE,
  FOREIGN KEY (instrument_id) REFERENCES INSTRUMENTS (id) ON DELETE CASCADE);
CREATE TABLE IND_QUIMICOS_RESULTS (Slot INTEGER NOT NULL, Date DATETIME, GTIN CHAR(32) NOT NULL,
  Operator CHAR(16) NOT NULL, ExpirationDate DATETIME, ProductionDate DATETIME, Entity CHAR(32) NOT NULL,
  Brand CHAR(32) NOT NULL, AddID CHAR(32) NOT NULL, Batch CHAR(32) NOT NULL, Serial CHAR(32), ResultInd INTEGER,
  VisualResult INTEGER, ImageInd CHAR(16), Sterilizer CHAR(32), Steril_serial CHAR(24), Cycle CHAR(16) NOT NULL,
  Time CHAR(16) NOT NULL, Temperature CHAR(16) NOT NULL, Package CHAR(16), Location CHAR(16), Concentration CHAR(16),
  RHumidity CHAR(16), DetergentType CHAR(16), Book CHAR(16) NOT NULL, Sheet CHAR(16) NOT NULL, Load_number CHAR (16),
  Prog_number CHAR(16), WaterPress CHAR(16), WaterHard CHAR(16), ImageSave BLOB, Observations CHAR (64),
  QuantityLog CHAR (64), PRIMARY KEY (Slot));
)";

// Version 20 with a few rows of each kind.
inline const std::string kVersion20Tables = std::string(kVersion20Schema) + R"(
INSERT INTO CONFIG (option, value) VALUES ('dbv', '20');
INSERT INTO CONFIG (option, value) VALUES ('Umbral', '10');
INSERT INTO CONFIG (option, value) VALUES ('company', 'Hospital Norte');
INSERT INTO USERS VALUES (1, 0, -1, 'admin', 'admin', 0);
INSERT INTO USERS VALUES (2, 10, 1, 'maria', 'x', 0);
INSERT INTO WASHER (serial, brand, Start_time, Period, measurements, CantInstr, iqasgroup)
  VALUES ('W-9', 'Lavamat', julianday('2019-01-01'), 30, 5, 2, 'G1');
INSERT INTO INSTRUMENTS (name) VALUES ('tray');
INSERT INTO WASHER_INSTRUMENT VALUES (1, 1);
INSERT INTO PRO_RESULTS (Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, Result,
  Protein_level, Avg_temp, Book, Sheet, Cycle, Washer, Washer_serial, Observations, Sync_status, Archive_time,
  Group_ID, Slot, Lote, Umbral)
  VALUES (55, 'maria', julianday('2019-02-03 08:00:00'), julianday('2019-02-03 08:15:00'), 'Pro', '1', 'PB', 1, 3,
  12, 550, 'b', 's', 2, 'Lavamat', 'W-9', 'pro obs', 0, julianday('2019-02-03 08:16:00'), 'G1', 2, 'QX3676WL0007', 15);
INSERT INTO IND_QUIMICOS_RESULTS (Slot, Date, GTIN, Operator, Entity, Brand, AddID, Batch, ResultInd, VisualResult,
  Cycle, Time, Temperature, Book, Sheet, Load_number, ImageSave, Observations, QuantityLog)
  VALUES (42, julianday('2019-02-04 12:00:00'), '0123', 'maria', 'Maker', 'Brand', 'AX', 'LOT', 0, 1, '3', '20',
  '134', 'b', 's', 'load', X'FFD8FF00', 'iq obs', 'quantity');
)";

} // namespace dbtest

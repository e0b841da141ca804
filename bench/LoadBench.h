#pragma once
#include <QStringList>

// Many workstations on one server at once.
//   workstations N [minutes] [--one-operator] [--runs K]
// starts N processes of this benchmark, each a workstation that loops sign-in,
// K "Анализ" runs (3 unless told) and close through the program's own data layer and
// engine (the office replaced by a sink), each under an operator of its own or
// all under one. It prints each step's p50/p95/max, the runs a minute, every
// error with its count and the checks of what the server kept; the exit code
// is 0 only with no error and every check met.
int runWorkstations(const QStringList& args);

// One workstation of such a load, until the given end (milliseconds since the
// epoch): "workstation <login> <password> <end> <index> <runs>". One line per step on
// its standard output.
int runWorkstation(const QStringList& args);

#pragma once
// The table "job": one row per job ever created.

#include <string>
#include <vector>

#include "db/db.h"

namespace dravik::job {

const std::string& TableName();
const std::vector<db::Column>& Columns();
// The columns a save rewrites: every one but "data", which the insert writes
// once (a job's input never changes).
const std::vector<db::Column>& SaveColumns();

}  // namespace dravik::job

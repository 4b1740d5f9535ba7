#pragma once

#include "index/query/item_storage.h"

namespace fv {

class IRecordingState;
class QueryDispatcher;
struct ResourcePools;

// What the queries of one pool use. All of it must outlive the pool.
struct QueryEnvironment {
  CZaNotify& hub;
  ResourcePools& pools;
  ItemStorage items;
  IRecordingState& recording;
  QueryDispatcher& main;
  QueryDispatcher& autarky;
  QueryDispatcher& constellation;
};

}  // namespace fv

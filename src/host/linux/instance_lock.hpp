#pragma once
// One terminal per profile. Two web-view processes over one profile keep separate copies of local
// storage and one's writes are lost, which would lose receipts and reuse receipt numbers.
#include <string>

namespace host {

enum class LockResult { Acquired, HeldByAnother, Failed };

struct InstanceLock {
  int fd = -1;
  std::string error;  // when Failed
};

// Takes an exclusive lock on <folder>/instance.lock, kept until the process ends or it is released.
LockResult acquire_instance_lock(const std::string& folder, InstanceLock& out);
// Lets the lock go before the process ends, so that another start can take it; once is enough.
void release_instance_lock(InstanceLock& lock);

}  // namespace host

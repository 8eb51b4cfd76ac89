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
// Whether `fd` holds the lock of <folder>/instance.lock: it is that very file and its lock is
// held through it (a descriptor of the file opened anew while another holds the lock is not).
// A process handed a lock checks it so, rather than taking the word of whoever handed it.
bool holds_instance_lock(const std::string& folder, int fd);
// Lets the lock go before the process ends, so that another start can take it; once is enough.
void release_instance_lock(InstanceLock& lock);

}  // namespace host

// The fake machine's disks, volumes, DOS device names and mount points.
#include "win32_storage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "win32_handle.h"

namespace {

// The whole state of the fake machine. The helpers below that take a Storage& do not lock, so
// their caller must already hold the lock.
struct Storage {
  std::mutex lock;
  std::vector<fake_disk::Disk> disks;  // in interface order
  std::vector<fake_disk::Volume> volumes;
  // Targets are kept oldest first and the last one is current. A name whose list becomes empty is
  // erased, so finding a key means that the name is defined.
  std::map<std::string, std::vector<std::string>> dos;  // temporary definitions
  // Live StorageObjects: open_storage adds one, the destructor takes it off.
  int open = 0;
};

Storage& storage() {
  // It is not deleted, so handle objects destroyed late in process exit can still lock it.
  static Storage* s = new Storage();  // lives for the process
  return *s;
}

// What a storage handle stands for. It keeps a number or GUID, not a pointer, and the target is
// looked up on each call, so a handle may outlive its disk or volume.
struct StorageObject : win32::Object {
  enum What { kDisk, kPort, kVolume };
  StorageObject(What w, DWORD n, std::string g) : Object(kStorage), what(w), number(n), guid(std::move(g)) {}
  ~StorageObject() override;
  What what;
  DWORD number;  // disk or port number
  std::string guid;
  // Set while this very handle owns the volume's lock. Another handle to the same volume cannot
  // unlock it, and closing this one releases it.
  bool holdsLock = false;
};

// A volume search. It keeps only a position and reads the live list, so volumes added during the
// search are found too.
struct FindObject : win32::Object {
  FindObject() : Object(kVolumeFind) {}
  size_t next = 0;
};

// A device set holds a copy of the paths taken when it was made, so its indexes stay valid when
// the disks change.
struct SetObject : win32::Object {
  SetObject() : Object(kDeviceSet) {}
  std::vector<std::string> paths;
};

// The pointer goes into the vector, so it is good only until a disk is added or the machine is
// reset.
fake_disk::Disk* diskOf(Storage& s, DWORD number) {
  for (auto& d : s.disks)
    if (d.number == number) return &d;
  return nullptr;
}

fake_disk::Volume* volumeOf(Storage& s, const std::string& guid) {
  for (auto& v : s.volumes)
    if (v.guid == guid) return &v;
  return nullptr;
}

// Takes the storage lock itself, so the last reference must not be dropped by a thread that holds
// that lock.
StorageObject::~StorageObject() {
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  --s.open;
  if (holdsLock) {
    // The volume may be gone after a reset; then there is nothing to unlock.
    if (auto* v = volumeOf(s, guid)) v->locked = false;
  }
}

// A text shorter than the prefix compares unequal, so no length check is needed.
bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// "\\?\Volume{...}" with or without the trailing backslash: the "{...}".
bool volumeGuid(const std::string& name, std::string* guid, bool* slash) {
  if (!startsWith(name, "\\\\?\\Volume{")) return false;
  // Drops the ten characters before the brace; the GUIDs are stored with their braces. The text
  // inside is not checked, as an unknown one simply matches no volume.
  std::string rest = name.substr(10);
  *slash = !rest.empty() && rest.back() == '\\';
  if (*slash) rest.pop_back();
  *guid = rest;
  return true;
}

// Lets a call set the error and return in one statement. The false turns into 0 in functions that
// return BOOL, DWORD or int.
bool fail(DWORD e) {
  SetLastError(e);
  return false;
}

// A multi-string: each text NUL-ended, then one more NUL.
DWORD putMulti(const std::vector<std::string>& texts, char* buf, DWORD size, DWORD* needed) {
  // Two texts of three letters take 1 + 4 + 4 = 9 bytes. An empty list is written as two NULs, so
  // the result is at least 2 and 0 can only mean that the buffer was missing or too small.
  size_t n = 1;
  for (auto& t : texts) n += t.size() + 1;
  if (texts.empty()) n = 2;
  // Reported before the size check, so the caller learns the size from a failed call too.
  if (needed) *needed = DWORD(n);
  if (buf == nullptr || size < n) return 0;
  char* p = buf;
  for (auto& t : texts) {
    std::memcpy(p, t.c_str(), t.size() + 1);
    p += t.size() + 1;
  }
  if (texts.empty()) *p++ = '\0';
  *p = '\0';
  return DWORD(n);
}

// The size includes the NUL. On failure nothing is written and the last error is set.
bool putText(const std::string& t, char* buf, DWORD size) {
  if (buf == nullptr || size < t.size() + 1) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buf, t.c_str(), t.size() + 1);
  return true;
}

// The volume a mount point ("E:\", "C:\mnt\data\") belongs to.
fake_disk::Volume* mountedAt(Storage& s, const std::string& mp) {
  // An exact match, case and trailing backslash included, so callers must bring the text into the
  // stored form first.
  for (auto& v : s.volumes)
    for (auto& p : v.mountPaths)
      if (p == mp) return &v;
  return nullptr;
}

BOOL answer(DWORD* returned, DWORD n) {
  if (returned) *returned = n;
  return TRUE;
}

// Answers a control code sent to a disk; the caller holds the storage lock.
BOOL diskControl(fake_disk::Disk& d, DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen,
                 DWORD* returned) {
  // A failure set for a code answers every such request until it is taken out of the map. It comes
  // before the argument checks.
  auto fl = d.failures.find(code);
  if (fl != d.failures.end()) return fail(fl->second);
  switch (code) {
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
      if (outLen < sizeof(STORAGE_DEVICE_NUMBER)) return fail(ERROR_INSUFFICIENT_BUFFER);
      STORAGE_DEVICE_NUMBER n{FILE_DEVICE_DISK, d.number, 0};
      // Replies are built in locals and copied, so the caller's buffer needs no special alignment.
      std::memcpy(out, &n, sizeof n);
      return answer(returned, sizeof n);
    }
    case IOCTL_SCSI_PASS_THROUGH: {
      SCSI_PASS_THROUGH sp;
      if (inLen < sizeof sp || outLen < sizeof sp) return fail(ERROR_INVALID_PARAMETER);
      std::memcpy(&sp, in, sizeof sp);
      // Only a 6-byte command starting with 0x12 that reads data is served. The data area has to
      // begin after the header and end within the output buffer.
      if (sp.Length != sizeof sp || sp.CdbLength != 6 || sp.Cdb[0] != 0x12 || sp.DataIn != SCSI_IOCTL_DATA_IN ||
          sp.DataBufferOffset < sizeof sp || sp.DataBufferOffset + sp.DataTransferLength > outLen)
        return fail(ERROR_INVALID_PARAMETER);
      // The smallest limit wins: 96 stored bytes, a transfer length of 255 and 36 in the command
      // give 36.
      size_t n = std::min<size_t>({d.inquiry.size(), sp.DataTransferLength, size_t(sp.Cdb[4])});
      std::memcpy(static_cast<char*>(out) + sp.DataBufferOffset, d.inquiry.data(), n);
      // A bad SCSI status still comes back with a successful call, so callers must look at
      // ScsiStatus as well as the result.
      sp.ScsiStatus = d.scsiStatus;
      sp.DataTransferLength = ULONG(n);
      std::memcpy(out, &sp, sizeof sp);
      return answer(returned, DWORD(sp.DataBufferOffset + n));
    }
    case IOCTL_STORAGE_QUERY_PROPERTY: {
      STORAGE_PROPERTY_QUERY q;
      // Only the query type and property id are read, and they fill the first 8 bytes; the rest of
      // the struct may be left out.
      if (inLen < 8) return fail(ERROR_INVALID_PARAMETER);
      std::memcpy(&q, in, 8);
      // Each property builds its whole reply here, so one size check below serves them all and a
      // short buffer is left untouched.
      std::vector<unsigned char> a;
      if (q.QueryType != PropertyStandardQuery) return fail(ERROR_INVALID_FUNCTION);
      if (q.PropertyId == StorageAdapterProperty) {
        STORAGE_ADAPTER_DESCRIPTOR ad{};
        ad.Version = ad.Size = sizeof ad;
        ad.BusType = d.busType;
        a.assign(reinterpret_cast<unsigned char*>(&ad), reinterpret_cast<unsigned char*>(&ad) + sizeof ad);
      } else if (q.PropertyId == StorageDeviceIdProperty) {
        a.resize(offsetof(STORAGE_DEVICE_ID_DESCRIPTOR, Identifiers));
        for (auto& id : d.ids) {
          size_t at = a.size();
          // Rounds each entry up to 4 bytes so that the next header is aligned. With a 16-byte
          // header, a 10-byte id takes (16 + 10 + 3) & ~3 = 28.
          size_t len = (offsetof(STORAGE_IDENTIFIER, Identifier) + id.bytes.size() + 3) & ~size_t(3);
          a.resize(at + len);
          STORAGE_IDENTIFIER si{};
          si.CodeSet = STORAGE_IDENTIFIER_CODE_SET(id.codeSet);
          si.Type = STORAGE_IDENTIFIER_TYPE(id.type);
          si.IdentifierSize = USHORT(id.bytes.size());
          // The last entry also points past itself, so a reader has to stop by
          // NumberOfIdentifiers, not by a zero offset.
          si.NextOffset = USHORT(len);
          si.Association = STORAGE_ASSOCIATION_TYPE(id.association);
          std::memcpy(&a[at], &si, offsetof(STORAGE_IDENTIFIER, Identifier));
          if (!id.bytes.empty())
            std::memcpy(&a[at + offsetof(STORAGE_IDENTIFIER, Identifier)], id.bytes.data(), id.bytes.size());
        }
        // Written last, because the total size is known only once all the ids are in.
        STORAGE_DEVICE_ID_DESCRIPTOR h{};
        h.Version = 1;
        h.Size = ULONG(a.size());
        h.NumberOfIdentifiers = ULONG(d.ids.size());
        std::memcpy(a.data(), &h, offsetof(STORAGE_DEVICE_ID_DESCRIPTOR, Identifiers));
      } else if (q.PropertyId == StorageDeviceProperty) {
        STORAGE_DEVICE_DESCRIPTOR dd{};
        a.resize(sizeof dd);
        // The device type is the low five bits of the first inquiry byte; without inquiry data it
        // is 0.
        dd.DeviceType = d.inquiry.empty() ? 0 : d.inquiry[0] & 0x1F;
        dd.BusType = d.busType;
        // Three cases for the reader of the offset: all ones for an unknown serial, 0 for none,
        // and otherwise the place right after the struct where the NUL-ended serial starts.
        if (d.serialUnknown) {
          dd.SerialNumberOffset = 0xFFFFFFFFu;
        } else if (!d.serialMissing) {
          dd.SerialNumberOffset = ULONG(a.size());
          a.insert(a.end(), d.serial.begin(), d.serial.end());
          a.push_back(0);
        }
        dd.Version = sizeof dd;
        dd.Size = ULONG(a.size());
        std::memcpy(a.data(), &dd, sizeof dd);
      } else {
        return fail(ERROR_NOT_SUPPORTED);
      }
      if (outLen < a.size()) return fail(ERROR_INSUFFICIENT_BUFFER);
      std::memcpy(out, a.data(), a.size());
      return answer(returned, DWORD(a.size()));
    }
    case IOCTL_DISK_GET_CACHE_INFORMATION: {
      // A negative setting stands for a disk that does not support the query.
      if (d.writeCache < 0) return fail(ERROR_INVALID_FUNCTION);
      if (outLen < sizeof(DISK_CACHE_INFORMATION)) return fail(ERROR_INSUFFICIENT_BUFFER);
      DISK_CACHE_INFORMATION c{};
      c.ReadCacheEnabled = 1;
      c.WriteCacheEnabled = BOOLEAN(d.writeCache);
      std::memcpy(out, &c, sizeof c);
      return answer(returned, sizeof c);
    }
    case IOCTL_SCSI_GET_ADDRESS: {
      if (outLen < sizeof(SCSI_ADDRESS)) return fail(ERROR_INSUFFICIENT_BUFFER);
      SCSI_ADDRESS sa{sizeof(SCSI_ADDRESS), d.port, d.path, d.target, d.lun};
      std::memcpy(out, &sa, sizeof sa);
      // The full struct is copied, but the count reported can be cut to addressLength, which lets
      // a test present a short reply.
      return answer(returned, std::min<DWORD>(d.addressLength, sizeof sa));
    }
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX: {
      size_t need = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) +
                    d.partitions.size() * sizeof(PARTITION_INFORMATION_EX);
      // The struct declares one entry, so a disk without partitions still needs its full size.
      if (need < sizeof(DRIVE_LAYOUT_INFORMATION_EX)) need = sizeof(DRIVE_LAYOUT_INFORMATION_EX);
      if (outLen < need) return fail(ERROR_INSUFFICIENT_BUFFER);
      std::vector<unsigned char> a(need, 0);
      auto* l = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(a.data());
      l->PartitionStyle = DWORD(d.style);
      l->PartitionCount = DWORD(d.partitions.size());
      for (size_t i = 0; i < d.partitions.size(); ++i) {
        const auto& p = d.partitions[i];
        PARTITION_INFORMATION_EX e{};
        e.PartitionStyle = PARTITION_STYLE(d.style);
        e.StartingOffset.QuadPart = p.offset;
        e.PartitionLength.QuadPart = p.length;
        e.PartitionNumber = p.number;
        // The two forms share storage in the entry, so only the one of the disk's style may be
        // filled.
        if (d.style == PARTITION_STYLE_GPT) {
          e.Gpt.PartitionType = p.gptType;
          e.Gpt.Attributes = p.gptAttributes;
        } else {
          e.Mbr.PartitionType = p.mbrType;
          e.Mbr.BootIndicator = p.boot;
          e.Mbr.RecognizedPartition = 1;
        }
        std::memcpy(a.data() + offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) + i * sizeof e, &e, sizeof e);
      }
      std::memcpy(out, a.data(), need);
      return answer(returned, DWORD(need));
    }
    case IOCTL_STORAGE_RESERVE:
      // The reservation is a single flag with no record of its holder. Besides a release, breaking
      // it through the port clears it.
      d.reserved = true;
      return answer(returned, 0);
    case IOCTL_STORAGE_RELEASE:
      d.reserved = false;
      return answer(returned, 0);
    default:
      return fail(ERROR_INVALID_FUNCTION);
  }
}

// Handles the one request a port knows. The port comes from the handle, while path, target and LUN
// in the request select the disk.
BOOL portControl(Storage& s, DWORD port, DWORD code, const void* in, DWORD inLen, DWORD* returned) {
  if (code != IOCTL_STORAGE_BREAK_RESERVATION) return fail(ERROR_INVALID_FUNCTION);
  STORAGE_BREAK_RESERVATION_REQUEST r;
  if (inLen < sizeof r) return fail(ERROR_INVALID_PARAMETER);
  std::memcpy(&r, in, sizeof r);
  if (r.Length != sizeof r) return fail(ERROR_INVALID_PARAMETER);
  for (auto& d : s.disks) {
    if (d.port != port || d.path != r.PathId || d.target != r.TargetId || d.lun != r.Lun) continue;
    // The failure is looked up on the addressed disk, under the break code, since ports keep no
    // failures of their own.
    auto fl = d.failures.find(code);
    if (fl != d.failures.end()) return fail(fl->second);
    d.reserved = false;
    // Counted so that a test can tell a broken reservation from a released one.
    ++d.breaks;
    return answer(returned, 0);
  }
  return fail(ERROR_IO_DEVICE);
}

// Takes the handle's object besides the volume because the lock belongs to a handle.
BOOL volumeControl(fake_disk::Volume& v, StorageObject& o, DWORD code, void* out, DWORD outLen, DWORD* returned) {
  auto fl = v.failures.find(code);
  if (fl != v.failures.end()) return fail(fl->second);
  switch (code) {
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
      if (v.extents.empty()) return fail(ERROR_INVALID_FUNCTION);
      if (outLen < sizeof(VOLUME_DISK_EXTENTS)) return fail(ERROR_INSUFFICIENT_BUFFER);
      // One extent lies inside the struct and the rest follow it: a buffer larger by two extents
      // has room for 3.
      size_t room = 1 + (outLen - sizeof(VOLUME_DISK_EXTENTS)) / sizeof(DISK_EXTENT);
      size_t n = std::min(room, v.extents.size());
      auto* x = static_cast<VOLUME_DISK_EXTENTS*>(out);
      // Gives the full count even when fewer fit, so the caller can size the next buffer.
      x->NumberOfDiskExtents = DWORD(v.extents.size());
      for (size_t i = 0; i < n; ++i) {
        DISK_EXTENT e{};
        e.DiskNumber = v.extents[i].disk;
        e.StartingOffset.QuadPart = v.extents[i].offset;
        e.ExtentLength.QuadPart = v.extents[i].length;
        std::memcpy(reinterpret_cast<char*>(out) + offsetof(VOLUME_DISK_EXTENTS, Extents) + i * sizeof e, &e,
                    sizeof e);
      }
      // Sets the byte count before the check below, so a partial answer still tells how much was
      // written.
      answer(returned, DWORD(offsetof(VOLUME_DISK_EXTENTS, Extents) + n * sizeof(DISK_EXTENT)));
      if (n < v.extents.size()) return fail(ERROR_MORE_DATA);
      return TRUE;
    }
    case FSCTL_LOCK_VOLUME:
      // A second lock is refused even on the handle that holds the first. A volume in use is
      // refused until a dismount clears that mark.
      if (v.locked || v.inUse) return fail(ERROR_ACCESS_DENIED);
      v.locked = o.holdsLock = true;
      ++v.locks;
      return answer(returned, 0);
    case FSCTL_UNLOCK_VOLUME:
      if (!o.holdsLock) return fail(ERROR_NOT_LOCKED);
      v.locked = o.holdsLock = false;
      return answer(returned, 0);
    case FSCTL_DISMOUNT_VOLUME:
      // Needs no lock first and leaves a held lock in place.
      v.mounted = false;
      v.inUse = false;
      ++v.dismounts;
      return answer(returned, 0);
    case FSCTL_IS_VOLUME_MOUNTED:
      if (!v.mounted) return fail(ERROR_NOT_READY);
      return answer(returned, 0);
    case IOCTL_VOLUME_ONLINE:
      // Bringing the volume online mounts it too, while taking it offline leaves the mounted flag
      // alone. map_volume_path looks at the online flag only.
      v.online = v.mounted = true;
      return answer(returned, 0);
    case IOCTL_VOLUME_OFFLINE:
      v.online = false;
      return answer(returned, 0);
    default:
      return fail(ERROR_INVALID_FUNCTION);
  }
}

}  // namespace

namespace win32 {

// Returns false for a name that is not a storage name, leaving it to the caller. True means the
// name was dealt with: out then holds a handle, or INVALID_HANDLE_VALUE with the last error set.
bool open_storage(const char* cname, DWORD, HANDLE* out) {
  std::string name = cname;
  std::unique_ptr<StorageObject> o;
  Storage& s = storage();
  {
    std::lock_guard<std::mutex> g(s.lock);
    std::string guid;
    bool slash = false;
    if (volumeGuid(name, &guid, &slash)) {
      // With the trailing backslash the name is the volume's root folder.
      if (slash || volumeOf(s, guid) == nullptr) {
        *out = INVALID_HANDLE_VALUE;
        SetLastError(slash ? ERROR_INVALID_NAME : ERROR_FILE_NOT_FOUND);
        return true;
      }
      o = std::make_unique<StorageObject>(StorageObject::kVolume, 0, guid);
    } else if (startsWith(name, "\\\\?\\")) {
      for (auto& d : s.disks)
        if (d.interfacePath == name) o = std::make_unique<StorageObject>(StorageObject::kDisk, d.number, "");
    } else if (startsWith(name, "\\\\.\\PhysicalDrive")) {
      for (auto& d : s.disks)
        if (name == "\\\\.\\PhysicalDrive" + std::to_string(d.number))
          o = std::make_unique<StorageObject>(StorageObject::kDisk, d.number, "");
    } else if (startsWith(name, "\\\\.\\Scsi")) {
      for (auto& d : s.disks)
        if (name == "\\\\.\\Scsi" + std::to_string(d.port) + ":")
          o = std::make_unique<StorageObject>(StorageObject::kPort, d.port, "");
      // An unmatched port name is passed back as not a storage name, unlike an unmatched disk or
      // volume.
      if (!o) return false;
    } else {
      return false;
    }
    if (!o) {
      *out = INVALID_HANDLE_VALUE;
      SetLastError(ERROR_FILE_NOT_FOUND);
      return true;
    }
    // Must come before any path that destroys the object, since the destructor takes the one off
    // again.
    ++s.open;
  }
  // Asked only once the device is found, so a missing device reports its own error.
  if (DWORD e = injected_failure("CreateFileA")) {
    // Done after the locked block has ended, because the destructor takes the same lock.
    o.reset();
    *out = INVALID_HANDLE_VALUE;
    SetLastError(e);
    return true;
  }
  *out = register_object(std::shared_ptr<Object>(o.release()));
  SetLastError(ERROR_SUCCESS);
  return true;
}

// True means only that the name has the drive form "X:\"; error then tells whether host was filled
// in. The characters are tested in order, so a short name is not read past its NUL.
bool map_volume_path(const char* name, std::string* host, DWORD* error) {
  if (!(((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':' &&
        name[2] == '\\'))
    return false;
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  // Clearing bit 0x20 makes the letter upper case, 'e' (0x65) to 'E' (0x45), which is how mount
  // points are stored.
  std::string root = {char(name[0] & ~0x20), ':', '\\'};
  fake_disk::Volume* v = mountedAt(s, root);
  if (v == nullptr || v->hostDir.empty() || !v->online) {
    *error = ERROR_PATH_NOT_FOUND;
    return true;
  }
  // What follows the root goes under the host folder with its slashes turned: "E:\a\b" gives
  // hostDir plus "/a/b".
  std::string rest = name + 3;
  std::replace(rest.begin(), rest.end(), '\\', '/');
  *host = v->hostDir + "/" + rest;
  *error = 0;
  return true;
}

// Returns -1 when the handle is not a storage handle, so the caller can tell that from 0, a
// request that failed with the last error set.
int storage_control(HANDLE h, DWORD code, void* in, DWORD inLen, void* out, DWORD outLen, DWORD* returned) {
  // Declared before the lock guard, so it is released after it. Should another thread close the
  // handle meanwhile, this reference is the last one and the destructor needs the lock free.
  auto o = lookup_as<StorageObject>(h, Object::kStorage);
  if (!o) return -1;
  // Cleared first, so a failed call does not leave an old count behind.
  if (returned) *returned = 0;
  if (DWORD e = injected_failure("DeviceIoControl")) return fail(e);
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  switch (o->what) {
    case StorageObject::kDisk: {
      fake_disk::Disk* d = diskOf(s, o->number);
      // The disk was removed after the handle was opened.
      if (d == nullptr) return fail(ERROR_NOT_READY);
      return diskControl(*d, code, in, inLen, out, outLen, returned);
    }
    case StorageObject::kPort:
      return portControl(s, o->number, code, in, inLen, returned);
    case StorageObject::kVolume: {
      fake_disk::Volume* v = volumeOf(s, o->guid);
      if (v == nullptr) return fail(ERROR_NOT_READY);
      return volumeControl(*v, *o, code, out, outLen, returned);
    }
  }
  return fail(ERROR_INVALID_FUNCTION);
}

// Uses the same -1, 0 and TRUE results as storage_control. Only volumes can be flushed; disks and
// ports get ERROR_INVALID_FUNCTION.
int storage_flush(HANDLE h) {
  auto o = lookup_as<StorageObject>(h, Object::kStorage);
  if (!o) return -1;
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  fake_disk::Volume* v = o->what == StorageObject::kVolume ? volumeOf(s, o->guid) : nullptr;
  if (v == nullptr) return fail(ERROR_INVALID_FUNCTION);
  // A flush has no control code, so its failure sits in the same map under a key of its own.
  auto fl = v->failures.find(fake_disk::kFlush);
  if (fl != v->failures.end()) return fail(fl->second);
  ++v->flushes;
  return TRUE;
}

}  // namespace win32

using win32::injected_failure;

extern "C" {

HDEVINFO SetupDiGetClassDevsA(const GUID* cls, LPCSTR, HWND, DWORD flags) {
  static const GUID kDisk = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
  if (DWORD e = injected_failure("SetupDiGetClassDevsA")) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  // Another class, or a missing flag, still yields a valid but empty set, so the caller sees the
  // end at its first enumeration.
  auto set = std::make_shared<SetObject>();
  // Only the disk interface class has members on this machine.
  if (cls != nullptr && std::memcmp(cls, &kDisk, sizeof kDisk) == 0 && (flags & DIGCF_DEVICEINTERFACE)) {
    Storage& s = storage();
    std::lock_guard<std::mutex> g(s.lock);
    for (auto& d : s.disks) set->paths.push_back(d.interfacePath);
  }
  return win32::register_object(set);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO h, PSP_DEVINFO_DATA, const GUID* cls, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data) {
  auto set = win32::lookup_as<SetObject>(h, win32::Object::kDeviceSet);
  if (!set) return fail(ERROR_INVALID_HANDLE);
  // The caller must fill in cbSize before the call.
  if (data == nullptr || data->cbSize != sizeof *data) return fail(ERROR_INVALID_USER_BUFFER);
  if (DWORD e = injected_failure("SetupDiEnumDeviceInterfaces")) return fail(e);
  if (index >= set->paths.size()) return fail(ERROR_NO_MORE_ITEMS);
  if (cls) data->InterfaceClassGuid = *cls;
  data->Flags = 1;
  // Carries the index over to SetupDiGetDeviceInterfaceDetailA, which finds the path by it, so the
  // caller must pass the struct on unchanged.
  data->Reserved = index;
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO h, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, DWORD* required,
                                      PSP_DEVINFO_DATA) {
  auto set = win32::lookup_as<SetObject>(h, win32::Object::kDeviceSet);
  if (!set) return fail(ERROR_INVALID_HANDLE);
  if (data == nullptr || data->Reserved >= set->paths.size()) return fail(ERROR_INVALID_PARAMETER);
  if (DWORD e = injected_failure("SetupDiGetDeviceInterfaceDetailA")) return fail(e);
  const std::string& path = set->paths[data->Reserved];
  // The fixed part before the path, the path and its NUL: after a 4-byte cbSize, a path of 20
  // characters needs 25 bytes.
  DWORD need = DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  if (required) *required = need;
  if (detail == nullptr || size < need) return fail(ERROR_INSUFFICIENT_BUFFER);
  // cbSize is the size of the declared struct, not of the buffer. It is checked after the size, so
  // a first call with a null detail can ask how much is needed.
  if (detail->cbSize != sizeof *detail) return fail(ERROR_INVALID_USER_BUFFER);
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO h) {
  // The kind is checked first, so a handle of another sort is refused and not closed.
  if (!win32::lookup_as<SetObject>(h, win32::Object::kDeviceSet)) return fail(ERROR_INVALID_HANDLE);
  return CloseHandle(h);
}

HANDLE FindFirstVolumeA(LPSTR name, DWORD size) {
  if (DWORD e = injected_failure("FindFirstVolumeA")) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  Storage& s = storage();
  std::string first;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.volumes.empty()) {
      SetLastError(ERROR_NO_MORE_FILES);
      return INVALID_HANDLE_VALUE;
    }
    first = fake_disk::volumeName(s.volumes[0]);
  }
  // The name is stored before the handle is made, so a buffer that is too small leaves no open
  // search behind.
  if (!putText(first, name, size)) return INVALID_HANDLE_VALUE;
  auto f = std::make_shared<FindObject>();
  // Volume 0 has just been handed out.
  f->next = 1;
  return win32::register_object(f);
}

BOOL FindNextVolumeA(HANDLE h, LPSTR name, DWORD size) {
  auto f = win32::lookup_as<FindObject>(h, win32::Object::kVolumeFind);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  if (DWORD e = injected_failure("FindNextVolumeA")) return fail(e);
  Storage& s = storage();
  std::string next;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (f->next >= s.volumes.size()) return fail(ERROR_NO_MORE_FILES);
    next = fake_disk::volumeName(s.volumes[f->next]);
  }
  // The position moves only after the name has fitted, so the caller can repeat the call with a
  // larger buffer and miss nothing.
  if (!putText(next, name, size)) return FALSE;
  ++f->next;
  return TRUE;
}

BOOL FindVolumeClose(HANDLE h) {
  if (!win32::lookup_as<FindObject>(h, win32::Object::kVolumeFind)) return fail(ERROR_INVALID_HANDLE);
  return CloseHandle(h);
}

DWORD QueryDosDeviceA(LPCSTR device, LPSTR target, DWORD size) {
  if (DWORD e = injected_failure("QueryDosDeviceA")) {
    SetLastError(e);
    return 0;
  }
  if (device == nullptr) return fail(ERROR_INVALID_PARAMETER);
  Storage& s = storage();
  std::vector<std::string> targets;
  {
    std::lock_guard<std::mutex> g(s.lock);
    std::string dev = device;
    auto it = s.dos.find(dev);
    // Explicit definitions win over the names a volume has by itself, its GUID name and its drive
    // letter.
    if (it != s.dos.end()) {
      // The latest definition comes first.
      targets.assign(it->second.rbegin(), it->second.rend());
    } else if (startsWith(dev, "Volume{")) {
      // Skipping the six letters of "Volume" leaves the GUID with its braces.
      if (auto* v = volumeOf(s, dev.substr(6))) targets.push_back(v->deviceName);
    } else if (dev.size() == 2 && dev[1] == ':') {
      // Mount points are stored with the backslash that a device name lacks, so "E:" is looked up
      // as "E:\".
      if (auto* v = mountedAt(s, dev + "\\")) targets.push_back(v->deviceName);
    }
  }
  if (targets.empty()) return fail(ERROR_FILE_NOT_FOUND);
  DWORD need = 0;
  // The length returned to the caller counts every NUL, the closing one included.
  DWORD n = putMulti(targets, target, size, &need);
  if (n == 0) return fail(ERROR_INSUFFICIENT_BUFFER);
  return n;
}

BOOL DefineDosDeviceA(DWORD flags, LPCSTR device, LPCSTR target) {
  if (DWORD e = injected_failure("DefineDosDeviceA")) return fail(e);
  if (device == nullptr || *device == '\0') return fail(ERROR_INVALID_PARAMETER);
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  // This creates an empty entry when the name is new, so each failing path below has to erase it
  // again; otherwise the drive letter would look taken to SetVolumeMountPointA.
  auto& list = s.dos[device];
  if (flags & DDD_REMOVE_DEFINITION) {
    auto it = list.end();
    // Without an exact match, or without a target, the latest definition goes and the one before
    // it becomes current again.
    if (!(flags & DDD_EXACT_MATCH_ON_REMOVE) || target == nullptr) {
      if (!list.empty()) it = list.end() - 1;
    } else {
      // The search runs from the oldest: with targets A, B, A, the first A is removed and the last
      // stays current.
      it = std::find(list.begin(), list.end(), std::string(target));
    }
    if (it == list.end()) {
      if (list.empty()) s.dos.erase(device);
      return fail(ERROR_FILE_NOT_FOUND);
    }
    list.erase(it);
    if (list.empty()) s.dos.erase(device);
    return TRUE;
  }
  if (target == nullptr || *target == '\0') {
    if (list.empty()) s.dos.erase(device);
    return fail(ERROR_INVALID_PARAMETER);
  }
  list.push_back(target);
  return TRUE;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, DWORD* serial, DWORD* maxComponent,
                           DWORD* fsFlags, LPSTR fsName, DWORD fsNameSize) {
  if (DWORD e = injected_failure("GetVolumeInformationA")) return fail(e);
  std::string guid;
  bool slash = false;
  // Only the GUID form with its trailing backslash is accepted, not a drive letter.
  if (root == nullptr || !volumeGuid(root, &guid, &slash) || !slash) return fail(ERROR_INVALID_NAME);
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  fake_disk::Volume* v = volumeOf(s, guid);
  if (v == nullptr) return fail(ERROR_FILE_NOT_FOUND);
  if (v->infoError != 0) return fail(v->infoError);
  // Both texts are optional. The numbers are written after them, so a short text buffer leaves the
  // numbers untouched.
  if (label && !putText(v->label, label, labelSize)) return FALSE;
  if (fsName && !putText(v->fileSystem, fsName, fsNameSize)) return FALSE;
  if (serial) *serial = v->serial;
  if (maxComponent) *maxComponent = 255;
  if (fsFlags) *fsFlags = 0x3;
  return TRUE;
}

BOOL GetVolumePathNamesForVolumeNameA(LPCSTR volume, LPSTR names, DWORD size, DWORD* needed) {
  if (DWORD e = injected_failure("GetVolumePathNamesForVolumeNameA")) return fail(e);
  std::string guid;
  bool slash = false;
  if (volume == nullptr || !volumeGuid(volume, &guid, &slash) || !slash) return fail(ERROR_INVALID_NAME);
  Storage& s = storage();
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> g(s.lock);
    fake_disk::Volume* v = volumeOf(s, guid);
    if (v == nullptr) return fail(ERROR_FILE_NOT_FOUND);
    paths = v->mountPaths;
  }
  DWORD need = 0;
  // A volume without mount points succeeds with two NULs. If the buffer is too small, needed
  // carries the size for the next try.
  if (putMulti(paths, names, size, &need) == 0) {
    if (needed) *needed = need;
    return fail(ERROR_MORE_DATA);
  }
  if (needed) *needed = need;
  return TRUE;
}

BOOL GetVolumeNameForVolumeMountPointA(LPCSTR mountPoint, LPSTR volume, DWORD size) {
  if (DWORD e = injected_failure("GetVolumeNameForVolumeMountPointA")) return fail(e);
  if (mountPoint == nullptr) return fail(ERROR_INVALID_PARAMETER);
  std::string mp = mountPoint;
  if (mp.empty() || mp.back() != '\\') return fail(ERROR_INVALID_NAME);
  Storage& s = storage();
  std::string name;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (fake_disk::Volume* v = mountedAt(s, mp)) {
      name = fake_disk::volumeName(*v);
    } else if (mp.size() == 3 && mp[1] == ':') {
      // A drive letter defined as a DOS device: the volume of its target.
      auto it = s.dos.find(mp.substr(0, 2));
      // The last definition is the current one, as in QueryDosDeviceA, and it has to equal a
      // volume's device name in full.
      if (it != s.dos.end() && !it->second.empty())
        for (auto& v : s.volumes)
          if (v.deviceName == it->second.back()) name = fake_disk::volumeName(v);
    }
  }
  // A volume name is not empty, so an empty text here means nothing matched.
  if (name.empty()) return fail(ERROR_FILE_NOT_FOUND);
  return putText(name, volume, size);
}

BOOL SetVolumeMountPointA(LPCSTR mountPoint, LPCSTR volume) {
  if (DWORD e = injected_failure("SetVolumeMountPointA")) return fail(e);
  if (mountPoint == nullptr || volume == nullptr) return fail(ERROR_INVALID_PARAMETER);
  std::string mp = mountPoint, guid;
  bool slash = false;
  if (mp.empty() || mp.back() != '\\' || !volumeGuid(volume, &guid, &slash) || !slash)
    return fail(ERROR_INVALID_NAME);
  // Three characters can only be a drive root, and its letter must be upper case. Longer mount
  // points are folder paths and are taken as given.
  if (mp.size() == 3 && !(mp[0] >= 'A' && mp[0] <= 'Z' && mp[1] == ':')) return fail(ERROR_INVALID_NAME);
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  fake_disk::Volume* v = volumeOf(s, guid);
  if (v == nullptr) return fail(ERROR_FILE_NOT_FOUND);
  // A drive letter is also taken when it is defined as a DOS device, even if no volume is mounted
  // there.
  if (mountedAt(s, mp) != nullptr || (mp.size() == 3 && s.dos.count(mp.substr(0, 2))))
    return fail(ERROR_DIR_NOT_EMPTY);
  v->mountPaths.push_back(mp);
  return TRUE;
}

BOOL DeleteVolumeMountPointA(LPCSTR mountPoint) {
  if (DWORD e = injected_failure("DeleteVolumeMountPointA")) return fail(e);
  if (mountPoint == nullptr) return fail(ERROR_INVALID_PARAMETER);
  std::string mp = mountPoint;
  if (mp.empty() || mp.back() != '\\' || (mp.size() == 3 && !(mp[0] >= 'A' && mp[0] <= 'Z')))
    return fail(ERROR_INVALID_NAME);
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  fake_disk::Volume* v = mountedAt(s, mp);
  if (v == nullptr) return fail(ERROR_FILE_NOT_FOUND);
  // mountedAt found this text under the same lock, so the search cannot miss and erase gets a real
  // element.
  v->mountPaths.erase(std::find(v->mountPaths.begin(), v->mountPaths.end(), mp));
  return TRUE;
}

}  // extern "C"

namespace fake_disk {

// The count of open handles is kept, because handles still open will lower it when they close.
// Until then their disk and volume requests fail with ERROR_NOT_READY.
void reset() {
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  s.disks.clear();
  s.volumes.clear();
  s.dos.clear();
}

// Stores a copy. The vector may move as it grows, so pointers got earlier from disk() must be
// fetched again.
void addDisk(const Disk& d) {
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  s.disks.push_back(d);
}

void addVolume(const Volume& v) {
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  s.volumes.push_back(v);
}

// Lets a test read or change the stored disk itself. The lock covers only the search, so use of
// the pointer must not overlap with calls from other threads.
Disk* disk(DWORD number) {
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  return diskOf(s, number);
}

Volume* volume(const std::string& guid) {
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  return volumeOf(s, guid);
}

// The reverse of volumeGuid, with the trailing backslash that the volume calls ask for.
std::string volumeName(const Volume& v) { return "\\\\?\\Volume" + v.guid + "\\"; }

std::vector<BYTE> inquiry(BYTE devType, const std::string& vendor, const std::string& product,
                          const std::string& rev) {
  std::vector<BYTE> q(96, 0);
  q[0] = devType;
  // The number of bytes after this one: 96 - 5 = 91.
  q[4] = BYTE(q.size() - 5);
  // Pads short texts with spaces and cuts long ones: a 3-letter vendor gets 5 spaces, so each
  // field fills its width and does not run into the next.
  auto put = [&](size_t at, size_t width, const std::string& t) {
    for (size_t i = 0; i < width; ++i) q[at + i] = i < t.size() ? BYTE(t[i]) : BYTE(' ');
  };
  put(8, 8, vendor);
  put(16, 16, product);
  put(32, 4, rev);
  return q;
}

// Returns a copy, so a test can compare it while the definitions go on changing.
std::map<std::string, std::vector<std::string>> dosDevices() {
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  return s.dos;
}

// Counts disk, port and volume handles, but not volume searches or device sets. A test can compare
// it before and after to find a handle left open.
int openHandles() {
  Storage& s = storage();
  std::lock_guard<std::mutex> g(s.lock);
  return s.open;
}

}  // namespace fake_disk

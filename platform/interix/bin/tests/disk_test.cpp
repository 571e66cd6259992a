// windiskhelper's requests on the fake machine's disks and volumes: the
// inventory of request 4 record by record, the drive letters, SCSI
// reservations and volume operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "disk_win.h"
#include "helper_frame.h"
#include "plat_packet.h"
#include "win32_storage.h"

// The records' layout is shared with the platform layer's packer.
static_assert(sizeof(DEVICE_INFO) == 932 && sizeof(PARTITION_INFO) == 1384, "record sizes");
// The record's strings are fixed char arrays, so gaps come only from alignment: deviceUniqueId
// starts at 309, directly after the 261 bytes at 48, and ends at 570, and the next int moves to
// 572. The last check holds partitionInfo to 4 bytes: it carries an offset into the reply, and a
// native 64-bit pointer there would change the record's size.
static_assert(offsetof(DEVICE_INFO, errorCode) == 4 && offsetof(DEVICE_INFO, winErrorCode) == 8 &&
                  offsetof(DEVICE_INFO, index) == 12 && offsetof(DEVICE_INFO, deviceName) == 16 &&
                  offsetof(DEVICE_INFO, deviceSerialNumber) == 48 && offsetof(DEVICE_INFO, deviceUniqueId) == 309 &&
                  offsetof(DEVICE_INFO, deviceWriteCache) == 572 && offsetof(DEVICE_INFO, interfaceName) == 576 &&
                  offsetof(DEVICE_INFO, address) == 832 && offsetof(DEVICE_INFO, busType) == 848 &&
                  offsetof(DEVICE_INFO, portNumber) == 852 && offsetof(DEVICE_INFO, pathId) == 853 &&
                  offsetof(DEVICE_INFO, targetId) == 854 && offsetof(DEVICE_INFO, lun) == 855 &&
                  offsetof(DEVICE_INFO, devType) == 856 && offsetof(DEVICE_INFO, vendorId) == 860 &&
                  offsetof(DEVICE_INFO, productId) == 876 && offsetof(DEVICE_INFO, productRev) == 908 &&
                  offsetof(DEVICE_INFO, dynamicDisk) == 916 && offsetof(DEVICE_INFO, partitionStyle) == 920 &&
                  offsetof(DEVICE_INFO, partitionCount) == 924 && offsetof(DEVICE_INFO, partitionInfo) == 928 &&
                  sizeof(((DEVICE_INFO*)nullptr)->partitionInfo) == 4,
              "DEVICE_INFO offsets");
// volumeName, volumeDosName and volumeLabel take 261 bytes each, so they sit at 60, 321 and 582.
// The label ends at 843 and the serial number is aligned to 844. driveLetter is a single byte,
// which puts drivePath at the odd offset 1121; it ends at 1382 and the record is padded to 1384.
static_assert(offsetof(PARTITION_INFO, partitionNumber) == 12 && offsetof(PARTITION_INFO, startingOffset) == 16 &&
                  offsetof(PARTITION_INFO, partitionLength) == 24 && offsetof(PARTITION_INFO, mbrPartitionType) == 32 &&
                  offsetof(PARTITION_INFO, gptPartitionType) == 36 && offsetof(PARTITION_INFO, systemPartition) == 52 &&
                  offsetof(PARTITION_INFO, multiDiskVolume) == 56 && offsetof(PARTITION_INFO, volumeName) == 60 &&
                  offsetof(PARTITION_INFO, volumeDosName) == 321 && offsetof(PARTITION_INFO, volumeLabel) == 582 &&
                  offsetof(PARTITION_INFO, volumeSerialNumber) == 844 &&
                  offsetof(PARTITION_INFO, fileSystemName) == 848 && offsetof(PARTITION_INFO, fileSystemFlags) == 1112 &&
                  offsetof(PARTITION_INFO, fileSystemMounted) == 1116 && offsetof(PARTITION_INFO, driveLetter) == 1120 &&
                  offsetof(PARTITION_INFO, drivePath) == 1121,
              "PARTITION_INFO offsets");

namespace {

const int64_t MiB = 1 << 20;
const GUID kBasicData = {0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
// One partition of this type is enough for a GPT disk to be reported as dynamic; with kBasicData
// alone dynamicDisk stays 0.
const GUID kLdmData = {0xAF9B60A0, 0x1431, 0x4F62, {0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD}};

const char kV1[] = "{11111111-0000-0000-0000-000000000001}";  // E:\ and C:\mnt\data\ on disk 3
const char kV2[] = "{22222222-0000-0000-0000-000000000002}";  // raw, inside partition 2 of disk 3
const char kV3[] = "{33333333-0000-0000-0000-000000000003}";  // F:\, spans disks 0 and 5
const char kV4[] = "{44444444-0000-0000-0000-000000000004}";  // no disk extents
const char kV5[] = "{55555555-0000-0000-0000-000000000005}";  // only at C:\mnt\logs\ on disk 5

std::string vol(const char* guid) { return "\\\\?\\Volume" + std::string(guid) + "\\"; }

std::string iface(const char* what) {
  return std::string("\\\\?\\scsi#disk&") + what + "#1&2#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

// Builds one device identifier for a fake disk. The inventory prefers a unique type such as EUI-64
// over a vendor specific one, and both the type and the order in the list therefore matter to the
// expected deviceUniqueId.
fake_disk::Identifier id(int type, int assoc, std::vector<BYTE> bytes) {
  fake_disk::Identifier i;
  i.type = type;
  i.association = assoc;
  i.bytes = std::move(bytes);
  return i;
}

// Puts a known machine into the process-wide fakes before each test and clears them afterwards.
// Disk numbers, extents and mount paths are chosen to fit together, so a change to one of them
// shifts expected values in several tests below.
class DiskHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_svc::reset();
    fake_disk::reset();
    char tmpl[] = "/tmp/disk_test.XXXXXX";
    // mkdtemp writes the final name into tmpl itself, so the array must be writable and is copied
    // to dir_ only after the call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Three disk interfaces; the disk numbers 3, 0 and 5 leave slots 1, 2
    // and 4 empty.
    fake_disk::Disk a;
    a.interfacePath = iface("ven_acme");
    a.number = 3;
    a.inquiry = fake_disk::inquiry(0, "ACME", "Virtual Disk", "1.0");
    // Port, path, target and lun form the address string in this order: 2, 0, 1, 0 becomes
    // SCSI2:0:1:0, which ScsiRequests uses to name this disk.
    a.port = 2, a.path = 0, a.target = 1, a.lun = 0;
    a.busType = 1;
    a.writeCache = 1;
    a.style = PARTITION_STYLE_MBR;
    // The second partition is an extended one from 101 to 601 MiB. The extent of v2, 102 to 152
    // MiB, lies inside it without matching its start, so the inventory adds a third record for
    // this disk. The true in the first entry is what makes systemPartition 1 on this MBR disk.
    a.partitions = {{1, 1 * MiB, 100 * MiB, 0x07, true, {}, 0}, {2, 101 * MiB, 500 * MiB, 0x0F, false, {}, 0}};
    // The trailing blanks must be gone in the reply, which is expected to say SER123.
    a.serial = "SER123   ";
    // The EUI-64 entry is in the middle on purpose: taking simply the first or the last identifier
    // would give another deviceUniqueId. Its eight bytes are expected as 00112233-44556677.
    a.ids = {id(StorageIdTypeVendorSpecific, 0, {0xAB, 0xCD, 0xEF, 0x01, 0x02}),
             id(StorageIdTypeEUI64, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}),
             id(StorageIdTypeVendorId, 0, {0x99})};
    fake_disk::Disk b;
    b.interfacePath = iface("ven_msft");
    b.number = 0;
    b.inquiry = fake_disk::inquiry(0, "MSFT", "Virtual Disk", "1.0");
    b.busType = 10;
    b.writeCache = -1;
    b.style = PARTITION_STYLE_GPT;
    // On this GPT disk the flag is false and the last value, 1, is what makes systemPartition 1.
    // InventoryDetails adds partitions with 0 there and expects systemPartition 0.
    b.partitions = {{1, 17408, 128 * MiB, 0, false, kBasicData, 1}};
    b.serialMissing = true;
    // A vendor specific identifier is not unique, but it is the only one here, so it is used as a
    // fallback. Nine bytes show the grouping: 01020304-0506070809 has one dash after the fourth
    // byte and none before the ninth.
    b.ids = {id(StorageIdTypeVendorSpecific, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9})};
    fake_disk::Disk c;
    c.interfacePath = iface("ven_dyn");
    c.number = 5;
    // The low five bits of the first inquiry byte are the device type, so 0x25 must be reported as
    // 5. The two blanks inside the vendor name check that trimming works only at the end.
    c.inquiry = fake_disk::inquiry(0x25, "DY  N", "Array", "");
    c.port = 3, c.path = 1, c.target = 2, c.lun = 3;
    c.writeCache = 0;
    c.partitions = {{1, 1 * MiB, 900 * MiB, 0x42, false, {}, 0}};
    // Disk 0 has no serial number because its offset is 0, this one because its offset is -1. Both
    // must give an empty string and not text read from a wrong place.
    c.serialUnknown = true;
    fake_disk::addDisk(a);
    fake_disk::addDisk(b);
    fake_disk::addDisk(c);

    fake_disk::Volume v1;
    v1.guid = kV1;
    v1.deviceName = "\\Device\\HarddiskVolume1";
    // Start and length equal those of partition 1 on disk 3, so the volume's details go into that
    // partition's own record.
    v1.extents = {{3, 1 * MiB, 100 * MiB}};
    v1.label = "DATA";
    v1.serial = 0x1234ABCD;
    // Only a path that is a drive's root counts as the letter, here E. The folder path starts with
    // C: but stays a plain mount path, and removing the letter leaves it in place.
    v1.mountPaths = {"E:\\", "C:\\mnt\\data\\"};
    // Files opened below the volume's paths end up in this host directory, which lets the tests
    // read E:\on-volume.txt back from dir_.
    v1.hostDir = dir_;
    fake_disk::Volume v2;
    v2.guid = kV2;
    v2.deviceName = "\\Device\\HarddiskVolume2";
    v2.extents = {{3, 102 * MiB, 50 * MiB}};
    // With this error for its volume information the volume is still listed, with ok 1, but as
    // file system RAW, with a made-up label and not mounted.
    v2.infoError = ERROR_INVALID_PARAMETER;
    v2.hostDir = dir_;
    fake_disk::Volume v3;
    v3.guid = kV3;
    v3.deviceName = "\\Device\\HarddiskVolume3";
    // The first extent is on disk 0, the second on disk 5. Only the first is matched, so the
    // partition of disk 0 gets the volume's details with multiDiskVolume 2, and the one on disk 5
    // keeps ok 0. Swapping the extents would swap these results.
    v3.extents = {{0, 17408, 128 * MiB}, {5, 1 * MiB, 900 * MiB}};
    v3.label = "SPAN";
    v3.fileSystem = "ReFS";
    v3.mountPaths = {"F:\\"};
    fake_disk::Volume v4;
    v4.guid = kV4;
    v4.deviceName = "\\Device\\CdRom0";
    fake_disk::Volume v5;
    v5.guid = kV5;
    v5.deviceName = "\\Device\\HarddiskVolume5";
    v5.mountPaths = {"C:\\mnt\\logs\\"};
    for (auto* v : {&v1, &v2, &v3, &v4, &v5}) fake_disk::addVolume(*v);
  }

  // Counts the open handles before the fakes are reset, so each test, and through fresh() each
  // table case, also proves that its request closed what it opened, on failure paths as well.
  void TearDown() override {
    EXPECT_EQ(fake_disk::openHandles(), 0) << "every storage handle is closed";
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    fake_svc::reset();
    fake_disk::reset();
  }

  // A new machine for the next case of a table.
  void fresh() {
    // Both calls are virtual. In a DiskHelperOnline test they reach the overrides, so the check
    // program is written again under the new dir_. Pointers taken from fake_disk and paths built
    // from dir_ before this call must be fetched again, and failures have to be armed after it.
    TearDown();
    SetUp();
  }

  std::string dir_;
};

// The first four fields follow the order of siocg_outhdr. body is what comes after those 16 bytes.
struct Reply {
  int32_t msglen, cmd, retcode, errnum;
  std::vector<unsigned char> body;
};

// One request through the dispatcher, its body the 548-byte disk input.
Reply request(int32_t cmd, const std::string& volume = "", const std::string& address = "",
              const std::string& drivePath = "") {
  // The buffer starts out zeroed, so a string shorter than its field ends in a zero byte. Longer
  // strings are cut to 261, 16 and 261 bytes; one that fills its field has no terminator inside
  // it.
  std::vector<char> body(SIOCG_BODY_MAX, 0);
  std::memcpy(body.data() + DISK_INPUT_VOLUME_OFF, volume.data(), std::min<size_t>(volume.size(), 261));
  std::memcpy(body.data() + DISK_INPUT_ADDRESS_OFF, address.data(), std::min<size_t>(address.size(), 16));
  std::memcpy(body.data() + DISK_INPUT_DRIVEPATH_OFF, drivePath.data(), std::min<size_t>(drivePath.size(), 261));
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  // The handler runs in this same thread and nothing reads until it returns. The pipe therefore
  // has to hold a whole reply, or the write would block for good.
  fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
  int saved = dup(1);
  // The handler writes its reply packet to descriptor 1, so the pipe takes the place of standard
  // output during the call. The saved descriptor is put back before any check, so that test output
  // goes to the real one.
  dup2(p[1], 1);
  close(p[1]);
  siocg_reqhdr hdr{8 + DISK_INPUT_SIZE, cmd};
  handle_windiskhelper_request(&hdr, body.data(), DISK_INPUT_SIZE);
  // This also closes the last write end of the pipe. Without it the read loop below would never
  // see the end of the data and would hang.
  dup2(saved, 1);
  close(saved);
  std::vector<unsigned char> out;
  unsigned char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  close(p[0]);
  Reply r{};
  EXPECT_GE(out.size(), 16u);
  if (out.size() < 16) return r;
  int32_t head[4];
  std::memcpy(head, out.data(), 16);
  r.msglen = head[0], r.cmd = head[1], r.retcode = head[2], r.errnum = head[3];
  r.body.assign(out.begin() + 16, out.end());
  // msglen counts the whole packet with its 16-byte header, so an empty body means 16.
  EXPECT_EQ(size_t(r.msglen), out.size());
  EXPECT_EQ(r.cmd, cmd);
  return r;
}

// The packed inventory: its disks, and each disk's partitions resolved
// through the offsets.
struct Inventory {
  std::vector<DEVICE_INFO> disks;
  std::vector<std::vector<PARTITION_INFO>> parts;
};

// The reply carries no count, so the caller passes it: the highest disk number plus one. A body
// too short for that many records gives an empty inventory, which is why callers assert on
// disks.size() before they index.
Inventory unpack(const std::vector<unsigned char>& b, size_t count) {
  Inventory inv;
  EXPECT_GE(b.size(), count * sizeof(DEVICE_INFO));
  if (b.size() < count * sizeof(DEVICE_INFO)) return inv;
  inv.disks.resize(count);
  std::memcpy(inv.disks.data(), b.data(), count * sizeof(DEVICE_INFO));
  // Runs along the partition area to prove it has neither gaps nor leftovers. On the standard
  // machine disk 0 has its one record at 6 * 932 = 5592, disk 3 its three at 6976 and disk 5 its
  // one at 11128; the body ends at 12512. Offsets count from the start of the body, after the
  // header.
  size_t expected = count * sizeof(DEVICE_INFO);
  for (auto& d : inv.disks) {
    std::vector<PARTITION_INFO> p(size_t(d.partitionCount));
    if (d.partitionCount > 0) {
      EXPECT_EQ(d.partitionInfo, expected) << "partitions follow in disk order";
      EXPECT_LE(d.partitionInfo + p.size() * sizeof(PARTITION_INFO), b.size());
      std::memcpy(p.data(), b.data() + d.partitionInfo, p.size() * sizeof(PARTITION_INFO));
      expected += p.size() * sizeof(PARTITION_INFO);
    } else {
      EXPECT_EQ(d.partitionInfo, 0u);
    }
    inv.parts.push_back(p);
  }
  EXPECT_EQ(expected, b.size());
  return inv;
}

bool allZero(const void* p, size_t n) {
  const auto* c = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (c[i]) return false;
  return true;
}

TEST_F(DiskHelper, InventoryIsIndexedByDiskNumberAndMatchesVolumes) {
  Reply r = request(4);
  ASSERT_EQ(r.retcode, 0);
  Inventory inv = unpack(r.body, 6);
  ASSERT_EQ(inv.disks.size(), 6u);
  // Slots without a disk must be zero in all their bytes, so a reader can tell them by ok 0 and
  // nothing left over from other memory is sent.
  for (int empty : {1, 2, 4}) EXPECT_TRUE(allZero(&inv.disks[empty], sizeof(DEVICE_INFO))) << empty;

  const DEVICE_INFO& a = inv.disks[3];
  EXPECT_EQ(a.ok, 1);
  EXPECT_EQ(a.errorCode, 0);
  EXPECT_EQ(a.index, 3);
  EXPECT_STREQ(a.deviceName, "\\\\.\\PhysicalDrive3");
  EXPECT_STREQ(a.interfaceName, iface("ven_acme").c_str());
  EXPECT_STREQ(a.address, "SCSI2:0:1:0");
  EXPECT_EQ(a.busType, 1);
  EXPECT_EQ(a.portNumber, 2);
  EXPECT_EQ(a.targetId, 1);
  EXPECT_EQ(a.devType, 0);
  EXPECT_STREQ(a.vendorId, "ACME");
  EXPECT_STREQ(a.productId, "Virtual Disk");
  EXPECT_STREQ(a.productRev, "1.0");
  EXPECT_STREQ(a.deviceSerialNumber, "SER123");
  EXPECT_STREQ(a.deviceUniqueId, "00112233-44556677") << "the first unique identifier";
  EXPECT_EQ(a.deviceWriteCache, 1);
  EXPECT_EQ(a.dynamicDisk, 0);
  EXPECT_EQ(a.partitionStyle, 0);
  ASSERT_EQ(a.partitionCount, 3) << "two partitions and a volume inside the second";
  const auto& ap = inv.parts[3];
  EXPECT_EQ(ap[0].partitionNumber, 1);
  EXPECT_EQ(ap[0].startingOffset, 1 * MiB);
  EXPECT_EQ(ap[0].partitionLength, 100 * MiB);
  EXPECT_EQ(ap[0].mbrPartitionType, 7);
  EXPECT_EQ(ap[0].systemPartition, 1);
  EXPECT_EQ(ap[0].ok, 1);
  EXPECT_EQ(ap[0].multiDiskVolume, 1);
  EXPECT_STREQ(ap[0].volumeName, vol(kV1).c_str());
  EXPECT_STREQ(ap[0].volumeDosName, "\\Device\\HarddiskVolume1");
  EXPECT_STREQ(ap[0].volumeLabel, "DATA");
  EXPECT_STREQ(ap[0].fileSystemName, "NTFS");
  EXPECT_EQ(ap[0].volumeSerialNumber, 0x1234ABCDu);
  EXPECT_EQ(ap[0].fileSystemFlags, 0);
  EXPECT_EQ(ap[0].fileSystemMounted, 1);
  EXPECT_EQ(ap[0].driveLetter, 'E');
  EXPECT_STREQ(ap[0].drivePath, "E:\\ | C:\\mnt\\data\\");
  // The extended partition holds no volume of its own.
  EXPECT_EQ(ap[1].partitionNumber, 2);
  EXPECT_EQ(ap[1].mbrPartitionType, 0x0F);
  EXPECT_EQ(ap[1].ok, 0);
  EXPECT_STREQ(ap[1].volumeName, "");
  // The raw volume inside it.
  EXPECT_EQ(ap[2].partitionNumber, 2);
  EXPECT_EQ(ap[2].startingOffset, 102 * MiB);
  EXPECT_EQ(ap[2].partitionLength, 50 * MiB);
  EXPECT_EQ(ap[2].ok, 1);
  EXPECT_STREQ(ap[2].volumeName, vol(kV2).c_str());
  EXPECT_STREQ(ap[2].volumeLabel, "RAW_PARTITION_2");
  EXPECT_STREQ(ap[2].fileSystemName, "RAW");
  EXPECT_EQ(ap[2].fileSystemMounted, 0);
  // A volume without a letter has a blank here, not a zero byte.
  EXPECT_EQ(ap[2].driveLetter, ' ');
  EXPECT_STREQ(ap[2].drivePath, "");

  const DEVICE_INFO& b = inv.disks[0];
  EXPECT_EQ(b.ok, 1);
  EXPECT_EQ(b.index, 0);
  EXPECT_STREQ(b.deviceName, "\\\\.\\PhysicalDrive0");
  EXPECT_STREQ(b.address, "SCSI0:0:0:0");
  EXPECT_EQ(b.busType, 10);
  EXPECT_STREQ(b.vendorId, "MSFT");
  EXPECT_STREQ(b.productId, "Virtual Disk");
  EXPECT_STREQ(b.deviceSerialNumber, "") << "no serial number (offset 0)";
  EXPECT_STREQ(b.deviceUniqueId, "01020304-0506070809") << "the last identifier when none is unique";
  EXPECT_EQ(b.deviceWriteCache, -1);
  EXPECT_EQ(b.partitionStyle, 1);
  EXPECT_EQ(b.dynamicDisk, 0);
  ASSERT_EQ(b.partitionCount, 1);
  const PARTITION_INFO& bp = inv.parts[0][0];
  EXPECT_EQ(bp.startingOffset, 17408);
  EXPECT_EQ(std::memcmp(bp.gptPartitionType, &kBasicData, 16), 0);
  EXPECT_EQ(bp.systemPartition, 1);
  EXPECT_EQ(bp.multiDiskVolume, 2) << "a volume on two disks";
  EXPECT_STREQ(bp.volumeName, vol(kV3).c_str());
  EXPECT_STREQ(bp.fileSystemName, "ReFS");
  EXPECT_EQ(bp.driveLetter, 'F');

  const DEVICE_INFO& c = inv.disks[5];
  EXPECT_EQ(c.ok, 1);
  EXPECT_STREQ(c.address, "SCSI3:1:2:3");
  EXPECT_EQ(c.devType, 5);
  EXPECT_STREQ(c.vendorId, "DY  N") << "only trailing blanks are dropped";
  EXPECT_STREQ(c.productId, "Array");
  EXPECT_STREQ(c.productRev, "");
  EXPECT_STREQ(c.deviceSerialNumber, "") << "serial offset -1";
  EXPECT_EQ(c.deviceWriteCache, 0);
  EXPECT_EQ(c.dynamicDisk, 1) << "partition type 0x42";
  ASSERT_EQ(c.partitionCount, 1);
  EXPECT_EQ(inv.parts[5][0].ok, 0) << "only the first extent of the spanned volume is matched";
}

TEST_F(DiskHelper, InventoryDetails) {
  // A GPT disk with an LDM data partition is dynamic; nine partitions need
  // the layout buffer grown twice; a device type above 15 becomes 15.
  fake_disk::Disk* b = fake_disk::disk(0);
  b->inquiry[0] = 0x1F;
  // Widened to 64 bits before multiplying. The partitions start at 400, 600 and so on up to 1800
  // MiB, each 10 MiB long, so none overlaps another or the first one, which ends near 128 MiB.
  for (DWORD n = 2; n <= 9; ++n) b->partitions.push_back({n, int64_t(n) * 200 * MiB, 10 * MiB, 0, false, kLdmData, 0});
  Reply r = request(4);
  ASSERT_EQ(r.retcode, 0);
  Inventory inv = unpack(r.body, 6);
  ASSERT_EQ(inv.disks.size(), 6u);
  EXPECT_EQ(inv.disks[0].partitionCount, 9);
  EXPECT_EQ(inv.disks[0].dynamicDisk, 1);
  EXPECT_EQ(inv.disks[0].devType, 15);
  EXPECT_EQ(inv.parts[0][8].partitionNumber, 9);
  EXPECT_EQ(inv.parts[0][8].systemPartition, 0);
}

TEST_F(DiskHelper, FailingDiskStepsAreRecordedAndTheOthersListed) {
  struct Case {
    const char* what;
    DWORD code;
    DWORD error;
    // Failed inquiry, adapter and address steps put the helper's own code in errorCode, the
    // Windows error in winErrorCode and leave ok 0. A failed layout is different: the disk stays
    // ok 1 and errorCode itself holds the Windows error, with winErrorCode 0. dynamicDisk is 2 in
    // all four cases, as the partitions that decide between 0 and 1 were not read.
    int ok, errorCode, winErrorCode, dynamicDisk;
  };
  const Case cases[] = {
      {"inquiry", IOCTL_SCSI_PASS_THROUGH, ERROR_IO_DEVICE, 0, 11, int(ERROR_IO_DEVICE), 2},
      {"adapter", IOCTL_STORAGE_QUERY_PROPERTY, ERROR_GEN_FAILURE, 0, 9, int(ERROR_GEN_FAILURE), 2},
      {"address", IOCTL_SCSI_GET_ADDRESS, ERROR_NOT_SUPPORTED, 0, 12, int(ERROR_NOT_SUPPORTED), 2},
      {"layout", IOCTL_DISK_GET_DRIVE_LAYOUT_EX, ERROR_NOT_READY, 1, int(ERROR_NOT_READY), 0, 2},
  };
  for (const Case& c : cases) {
    // The assignment replaces the failure of the previous case, so the loop needs no fresh
    // machine.
    fake_disk::disk(3)->failures = {{c.code, c.error}};
    Reply r = request(4);
    ASSERT_EQ(r.retcode, 0) << c.what;
    Inventory inv = unpack(r.body, 6);
    ASSERT_EQ(inv.disks.size(), 6u);
    const DEVICE_INFO& d = inv.disks[3];
    EXPECT_EQ(d.ok, c.ok) << c.what;
    EXPECT_EQ(d.errorCode, c.errorCode) << c.what;
    EXPECT_EQ(d.winErrorCode, c.winErrorCode) << c.what;
    EXPECT_EQ(d.dynamicDisk, c.dynamicDisk) << c.what;
    EXPECT_EQ(d.partitionCount, 0) << c.what;
    EXPECT_STREQ(d.interfaceName, iface("ven_acme").c_str()) << c.what;
    EXPECT_EQ(inv.disks[0].ok, 1) << c.what;
    EXPECT_EQ(inv.disks[0].partitionCount, 1) << c.what;
  }
  // A bad SCSI status fails the inquiry too; an address answer of the wrong
  // length fails the address.
  fake_disk::disk(3)->failures.clear();
  fake_disk::disk(3)->scsiStatus = 2;
  fake_disk::disk(5)->addressLength = 6;
  Inventory inv = unpack(request(4).body, 6);
  ASSERT_EQ(inv.disks.size(), 6u);
  EXPECT_EQ(inv.disks[3].errorCode, 11);
  EXPECT_EQ(inv.disks[3].winErrorCode, 0) << "a SCSI status is no Windows error";
  EXPECT_EQ(inv.disks[3].ok, 0);
  EXPECT_EQ(inv.disks[5].errorCode, 12);
  // A disk whose number cannot be read is left out.
  fake_disk::disk(3)->scsiStatus = 0;
  fake_disk::disk(5)->failures = {{IOCTL_STORAGE_GET_DEVICE_NUMBER, ERROR_GEN_FAILURE}};
  Reply r = request(4);
  // Without disk 5 the highest number is 3, so four slots remain. The four partition records are
  // one of disk 0 and three of disk 3.
  inv = unpack(r.body, 4);
  ASSERT_EQ(r.body.size(), 4 * sizeof(DEVICE_INFO) + 4 * sizeof(PARTITION_INFO));
  EXPECT_EQ(inv.disks[3].ok, 1);
}

TEST_F(DiskHelper, InventoryFailuresAndNoDisk) {
  struct Case {
    const char* call;
    DWORD error;
    int skip;
    int retcode;
  };
  const Case cases[] = {
      {"SetupDiGetClassDevsA", ERROR_ACCESS_DENIED, 0, 5},
      {"SetupDiEnumDeviceInterfaces", ERROR_GEN_FAILURE, 1, 6},
  };
  for (const Case& c : cases) {
    // A general error during enumeration is not the normal end of the list, so the request fails
    // with 6 and an empty body and does not return the disks found up to then.
    fake_svc::failCall(c.call, c.error, 1, c.skip);
    Reply r = request(4);
    EXPECT_EQ(r.retcode, c.retcode) << c.call;
    EXPECT_TRUE(r.body.empty()) << c.call;
  }
  // Volumes that cannot be listed leave the disks without volume details.
  fake_svc::failCall("FindFirstVolumeA", ERROR_ACCESS_DENIED);
  Inventory inv = unpack(request(4).body, 6);
  ASSERT_EQ(inv.disks.size(), 6u);
  // Two records and not three: the third one of disk 3 exists only because a volume was matched to
  // it.
  EXPECT_EQ(inv.parts[3].size(), 2u);
  EXPECT_EQ(inv.parts[3][0].ok, 0);

  fake_disk::reset();
  Reply r = request(4);
  // No disk is a success with an empty body here, whereas the SCSI requests turn the same state
  // into 29.
  EXPECT_EQ(r.retcode, 0);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(DiskHelper, MountPathsBeyondTheFieldAreDropped) {
  // Paths of 100 characters: two fit the 261-byte field with " | ".
  std::vector<std::string> paths = {"G:\\"};
  for (char c : {'a', 'b', 'c'}) paths.push_back("C:\\" + std::string(96, c) + "\\");
  paths.push_back("D:\\");
  fake_disk::volume(kV1)->mountPaths = paths;
  char drivePath[DISK_NAME_SIZE];
  char letter = ' ';
  int32_t mounted = 0;
  ASSERT_EQ(queryDriveLetters(vol(kV1).c_str(), drivePath, &letter, &mounted), 0);
  EXPECT_EQ(std::string(drivePath), "G:\\ | " + paths[1] + " | " + paths[2]);
  EXPECT_EQ(letter, 'G');
  EXPECT_EQ(mounted, 1);
  fake_svc::failCall("GetVolumePathNamesForVolumeNameA", ERROR_GEN_FAILURE);
  EXPECT_EQ(queryDriveLetters(vol(kV1).c_str(), drivePath, &letter, &mounted), DISK_ERR_PATHS);
}

TEST_F(DiskHelper, ListOptionPrintsEveryDisk) {
  testing::internal::CaptureStdout();
  char prog[] = "windiskhelper", opt[] = "-l";
  char* argv[] = {prog, opt, nullptr};
  // getopt keeps its position in this global between calls. It has to be set back to 1, or an
  // earlier parse in the same process could make it skip the option.
  optind = 1;
  EXPECT_EQ(windiskhelper_main(2, argv), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Device 0: \\\\.\\PhysicalDrive0"), std::string::npos) << out;
  EXPECT_NE(out.find("Device 3: \\\\.\\PhysicalDrive3"), std::string::npos) << out;
  EXPECT_NE(out.find("Device 5: \\\\.\\PhysicalDrive5"), std::string::npos) << out;
  EXPECT_NE(out.find("paths: E:\\ | C:\\mnt\\data\\"), std::string::npos) << out;
  // Empty slots of the inventory are not printed.
  EXPECT_EQ(out.find("Device 1:"), std::string::npos) << out;
}

TEST_F(DiskHelper, DriveLetterRequests) {
  // Commands 1, 2 and 3 assign, remove and check a letter. The check gives 0 when the volume has
  // that letter, -1 when the letter is free and the volume has no mount path, and -2 otherwise,
  // which includes a free letter for a volume mounted only at a folder. Removing works only with
  // the letter the volume really has.
  struct Case {
    const char* what;
    int cmd;
    const char* volume;
    std::string letter;
    // Windows call made to fail, or null. In the failing cases pathsAfter equals the paths before,
    // so a failed step must leave the volume as it was.
    const char* failCall;
    int retcode;
    std::vector<std::string> pathsAfter;  // of the volume
  };
  const std::string v1 = vol(kV1), v2 = vol(kV2);
  const Case cases[] = {
      {"assign to a volume without letter", 1, kV2, "X", nullptr, 0, {"X:\\"}},
      {"assign: already has E", 1, kV1, "X", nullptr, 14, {"E:\\", "C:\\mnt\\data\\"}},
      {"assign: letter in use", 1, kV2, "F", nullptr, 17, {}},
      {"assign: lower case", 1, kV2, "x", nullptr, 17, {}},
      {"assign: no letter", 1, kV2, "", nullptr, 17, {}},
      {"assign: not a letter", 1, kV2, "&", nullptr, 17, {}},
      {"assign: DOS device", 1, kV2, "X", "DefineDosDeviceA", 16, {}},
      {"assign: mount point", 1, kV2, "X", "SetVolumeMountPointA", 17, {}},
      {"remove E", 2, kV1, "E", nullptr, 0, {"C:\\mnt\\data\\"}},
      {"remove: letter is E", 2, kV1, "F", nullptr, 15, {"E:\\", "C:\\mnt\\data\\"}},
      {"remove: no letter", 2, kV2, "E", nullptr, 15, {}},
      {"remove: not a letter", 2, kV1, "?", nullptr, 15, {"E:\\", "C:\\mnt\\data\\"}},
      {"remove: delete fails", 2, kV1, "E", "DeleteVolumeMountPointA", 18, {"E:\\", "C:\\mnt\\data\\"}},
      {"check E", 3, kV1, "E", nullptr, 0, {"E:\\", "C:\\mnt\\data\\"}},
      {"check: F is another volume's", 3, kV1, "F", nullptr, -2, {"E:\\", "C:\\mnt\\data\\"}},
      {"check: free, no mount path", 3, kV2, "X", nullptr, -1, {}},
      {"check: free, mounted at a folder", 3, kV5, "X", nullptr, -2, {"C:\\mnt\\logs\\"}},
  };
  for (const Case& c : cases) {
    fresh();
    if (c.failCall) fake_svc::failCall(c.failCall, ERROR_ACCESS_DENIED);
    // The trailing backslash of the volume name is optional.
    std::string name = vol(c.volume);
    if (c.cmd == 3) name.pop_back();
    // The letter travels in the drive path field of the input.
    Reply r = request(c.cmd, name, "", c.letter);
    EXPECT_EQ(r.retcode, c.retcode) << c.what;
    EXPECT_EQ(fake_disk::volume(c.volume)->mountPaths, c.pathsAfter) << c.what;
    EXPECT_TRUE(fake_disk::dosDevices().empty()) << c.what << ": no temporary definition stays";
  }
}

TEST_F(DiskHelper, ScsiRequests) {
  struct Case {
    const char* what;
    int cmd;
    // Compared with the address strings of the inventory. The empty address is a case of its own
    // because empty slots are all zero and so have an empty address too; it must give 28 and not
    // pick one of them.
    std::string address;
    DWORD failCode;  // on the ACME disk
    int retcode;
    bool reservedAfter;
    int breaksAfter;
  };
  const Case cases[] = {
      {"reserve", 5, "SCSI2:0:1:0", 0, 0, true, 0},
      {"release", 6, "SCSI2:0:1:0", 0, 0, false, 0},
      {"break", 7, "SCSI2:0:1:0", 0, 0, false, 1},
      {"unknown address", 5, "SCSI9:9:9:9", 0, 28, false, 0},
      {"empty address", 5, "", 0, 28, false, 0},
      {"reserve fails", 5, "SCSI2:0:1:0", IOCTL_STORAGE_RESERVE, 31, false, 0},
      {"release fails", 6, "SCSI2:0:1:0", IOCTL_STORAGE_RELEASE, 32, true, 0},
      {"break fails", 7, "SCSI2:0:1:0", IOCTL_STORAGE_BREAK_RESERVATION, 33, true, 0},
  };
  for (const Case& c : cases) {
    fresh();
    fake_disk::Disk* d = fake_disk::disk(3);
    // Release and break start with a reserved disk and reserve with a free one, so success shows
    // as a change and failure as none.
    d->reserved = c.cmd != 5;
    if (c.failCode) d->failures = {{c.failCode, ERROR_IO_DEVICE}};
    Reply r = request(c.cmd, "", c.address);
    EXPECT_EQ(r.retcode, c.retcode) << c.what;
    EXPECT_EQ(fake_disk::disk(3)->reserved, c.reservedAfter) << c.what;
    EXPECT_EQ(fake_disk::disk(3)->breaks, c.breaksAfter) << c.what;
  }
  // The dynamic disk 5 is also no disk device (type 5): 24 wins. As a disk
  // it is 25; as a basic non-disk device 24.
  fresh();
  EXPECT_EQ(request(5, "", "SCSI3:1:2:3").retcode, 24);
  // Type 0 makes it a disk, so only the dynamic check is left to refuse it. The next step restores
  // type 5 and makes the partition basic, which leaves only the type check.
  fake_disk::disk(5)->inquiry[0] = 0;
  EXPECT_EQ(request(5, "", "SCSI3:1:2:3").retcode, 25);
  fake_disk::disk(5)->inquiry[0] = 5;
  fake_disk::disk(5)->partitions[0].mbrType = 0x07;
  EXPECT_EQ(request(6, "", "SCSI3:1:2:3").retcode, 24);
  EXPECT_FALSE(fake_disk::disk(5)->reserved);
  // Inventory failures pass on; no disk at all is 29.
  fake_svc::failCall("SetupDiGetClassDevsA", ERROR_ACCESS_DENIED);
  EXPECT_EQ(request(5, "", "SCSI2:0:1:0").retcode, 5);
  fake_disk::reset();
  EXPECT_EQ(request(5, "", "SCSI2:0:1:0").retcode, 29);
}

TEST_F(DiskHelper, VolumeCommands) {
  struct Case {
    const char* what;
    int cmd;
    const char* volume;
    // Control code that fails on the volume, kFlush for the flush, or 0 for none.
    DWORD failCode;
    int retcode;
  };
  const Case cases[] = {
      {"flush", 8, kV1, 0, 0},
      {"flush fails", 8, kV1, fake_disk::kFlush, 30},
      {"lock", 9, kV1, 0, 0},
      {"lock fails", 9, kV1, FSCTL_LOCK_VOLUME, 34},
      {"unlock without a lock", 10, kV1, 0, 35},
      {"online", 11, kV1, 0, 0},
      {"online fails", 11, kV1, IOCTL_VOLUME_ONLINE, 36},
      {"offline", 12, kV1, 0, 0},
      {"offline fails", 12, kV1, IOCTL_VOLUME_OFFLINE, 37},
      {"dismount", 14, kV1, 0, 0},
      {"dismount fails", 14, kV1, FSCTL_DISMOUNT_VOLUME, 39},
      {"unknown volume", 8, "{99999999-0000-0000-0000-000000000009}", 0, 2},
  };
  for (const Case& c : cases) {
    fresh();
    fake_disk::Volume* v = fake_disk::volume(kV1);
    // Only the online command starts with an offline volume; otherwise its success could not be
    // seen.
    v->online = c.cmd != 11;
    if (c.failCode) v->failures = {{c.failCode, ERROR_ACCESS_DENIED}};
    Reply r = request(c.cmd, vol(c.volume));
    EXPECT_EQ(r.retcode, c.retcode) << c.what;
    EXPECT_TRUE(r.body.empty()) << c.what;
    if (c.retcode == 0) {
      v = fake_disk::volume(kV1);
      switch (c.cmd) {
        case 8: EXPECT_EQ(v->flushes, 1); break;
        // Since the lock does not outlive its request, an unlock sent as a request of its own
        // finds nothing to unlock, which is the 35 in the table.
        case 9: EXPECT_EQ(v->locks, 1); EXPECT_FALSE(v->locked) << "the lock ends with the request"; break;
        case 11: EXPECT_TRUE(v->online); break;
        case 12: EXPECT_FALSE(v->online); break;
        case 14: EXPECT_EQ(v->dismounts, 1); break;
      }
    }
  }
  // Unsupported commands touch nothing.
  fresh();
  for (int cmd : {0, 13, 19, -1, 1000}) {
    Reply r = request(cmd, vol(kV1));
    EXPECT_EQ(r.retcode, 26) << cmd;
    EXPECT_EQ(r.errnum, 0) << cmd;
    EXPECT_EQ(fake_disk::volume(kV1)->flushes + fake_disk::volume(kV1)->locks, 0);
  }
}

using qel::testsupport::readFile;

TEST_F(DiskHelper, TextAndTestFiles) {
  const std::string file = dir_ + "/note.txt";
  // For this command the volume field holds the file name and the drive path field the text.
  EXPECT_EQ(request(15, file, "", "hello disk").retcode, 0);
  std::string content = readFile(file);
  // The text is filled with blanks to 512 bytes, here 10 + 502.
  EXPECT_EQ(content, "hello disk" + std::string(502, ' '));

  const std::string test = dir_ + "/.tmptest";
  Reply ok = request(16, test);
  EXPECT_EQ(ok.retcode, 0);
  EXPECT_EQ(ok.errnum, 0);
  EXPECT_NE(access(test.c_str(), F_OK), 0) << "the test file is deleted";
  EXPECT_EQ(request(16, dir_ + "/missing/dir/file").retcode, 2);
  EXPECT_EQ(request(15, dir_ + "/missing/dir/file", "", "x").retcode, 2);
  // A failed write removes the file; a failed read keeps it.
  fake_svc::failCall("WriteFile", ERROR_IO_DEVICE);
  EXPECT_EQ(request(16, test).retcode, 41);
  EXPECT_NE(access(test.c_str(), F_OK), 0);
  // Armed again because the first failure was used up by the request above. The last case relies
  // on this too: its file can only remain if the write before the failing read went through.
  fake_svc::failCall("WriteFile", ERROR_IO_DEVICE);
  EXPECT_EQ(request(15, file, "", "again").retcode, 40);
  fake_svc::failCall("ReadFile", ERROR_IO_DEVICE);
  EXPECT_EQ(request(16, test).retcode, 41);
  EXPECT_EQ(access(test.c_str(), F_OK), 0);
  // Below a drive letter the file is on the volume.
  EXPECT_EQ(request(15, "E:\\on-volume.txt", "", "via E").retcode, 0);
  EXPECT_EQ(readFile(dir_ + "/on-volume.txt").substr(0, 5), "via E");
}

class DiskHelperOnline : public DiskHelper {
 protected:
  void SetUp() override {
    // Must come first, as the paths below are built from the dir_ it creates.
    DiskHelper::SetUp();
    // The check program: its arguments and how its log was opened.
    program_ = dir_ + "/chkdsk";
    log_ = dir_ + "/chkdsk.log";
    std::ofstream p(program_);
    // Writes to both output streams and ends with status 3. The test can thus see that both reach
    // the log and that a non-zero status does not fail the request.
    p << "#!/bin/sh\necho \"args:$*\"\necho oops >&2\nexit 3\n";
    p.close();
    chmod(program_.c_str(), 0700);
    disk_set_check_program(program_.c_str(), log_.c_str());
  }
  void TearDown() override {
    // The program and log paths are process-wide, so they are set back for the tests that follow,
    // before the directory they point into is deleted.
    disk_set_check_program("/usr/contrib/win32/bin/chkdsk", "/tmp/chkdsk.log");
    DiskHelper::TearDown();
  }
  std::string program_, log_;
};

TEST_F(DiskHelperOnline, BringOnlineMountsChecksAndTestsTheVolume) {
  fake_disk::volume(kV2)->online = false;
  // A link left at the log's name is replaced, not followed.
  const std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(symlink(victim.c_str(), log_.c_str()), 0);
  Reply r = request(17, vol(kV2), "", "G");
  EXPECT_EQ(r.retcode, 0);
  EXPECT_EQ(r.errnum, 0) << "the check ran; no POSIX call failed";
  fake_disk::Volume* v = fake_disk::volume(kV2);
  EXPECT_TRUE(v->online);
  EXPECT_EQ(v->mountPaths, std::vector<std::string>{"G:\\"});
  // The letter G is passed on as G: after the two options, and the error output follows in the
  // same log.
  EXPECT_EQ(readFile(log_), "args:/x /f G:\noops\n") << "no shell: the arguments as given";
  struct stat st;
  // lstat does not follow links, so a symbolic link still in this place would fail the regular
  // file check.
  ASSERT_EQ(lstat(log_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(victim), "keep");
  EXPECT_NE(access((dir_ + "/.tmpTOVAMPtestfile").c_str(), F_OK), 0) << "the test file is removed";
}

TEST_F(DiskHelperOnline, BringOnlineFailures) {
  struct Case {
    const char* what;
    std::string letter;
    DWORD onlineError;
    bool hostDir;
    int retcode;
    bool online;
    // The expected states show the order of the steps: online, letter, test file. A refused letter
    // leaves the volume online without a path, and a failed test file leaves it online with its
    // new letter. Completed steps are not undone.
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"no letter", "", 0, true, 17, true, {}},
      {"not a letter", "1", 0, true, 17, true, {}},
      {"letter in use", "E", 0, true, 17, true, {}},
      {"online fails", "G", ERROR_IO_DEVICE, true, 36, false, {}},
      {"test file cannot be created", "G", 0, false, 2, true, {"G:\\"}},
  };
  for (const Case& c : cases) {
    fresh();
    fake_disk::Volume* v = fake_disk::volume(kV2);
    v->online = false;
    if (c.onlineError) v->failures = {{IOCTL_VOLUME_ONLINE, c.onlineError}};
    // Without a host directory the volume has nowhere to put files, so creating the test file
    // fails after the letter was assigned.
    if (!c.hostDir) v->hostDir.clear();
    EXPECT_EQ(request(17, vol(kV2), "", c.letter).retcode, c.retcode) << c.what;
    v = fake_disk::volume(kV2);
    EXPECT_EQ(v->online, c.online) << c.what;
    EXPECT_EQ(v->mountPaths, c.paths) << c.what;
  }
  // A check program that cannot be run changes nothing either.
  fresh();
  disk_set_check_program((dir_ + "/absent").c_str(), log_.c_str());
  EXPECT_EQ(request(17, vol(kV2), "", "H").retcode, 0);
}

// The table pins the order flush, remove the letter, lock, take offline. A failed flush leaves the
// letter, while failures from the lock on find it already gone. Paths that cannot be read count as
// no letter, and the volume still goes offline with its paths kept. Folder mount points stay in
// every case.
TEST_F(DiskHelper, BringOffline) {
  struct Case {
    const char* what;
    const char* volume;
    bool inUse;
    DWORD failCode;
    const char* failCall;
    int retcode;
    bool online;
    std::vector<std::string> paths;
    // A dismount happens only after a lock was refused, and the lock is then tried again. A volume
    // in use ends with 1 and success, one that never locks with 1 and code 34, and one that locks
    // at once with 0.
    int dismounts;
  };
  const Case cases[] = {
      {"with a letter", kV1, false, 0, nullptr, 0, false, {"C:\\mnt\\data\\"}, 0},
      {"without a letter", kV2, false, 0, nullptr, 0, false, {}, 0},
      {"only at a folder", kV5, false, 0, nullptr, 0, false, {"C:\\mnt\\logs\\"}, 0},
      {"in use: dismounted first", kV1, true, 0, nullptr, 0, false, {"C:\\mnt\\data\\"}, 1},
      {"flush fails", kV1, false, fake_disk::kFlush, nullptr, 30, true, {"E:\\", "C:\\mnt\\data\\"}, 0},
      {"letter not removed", kV1, false, 0, "DeleteVolumeMountPointA", 18, true, {"E:\\", "C:\\mnt\\data\\"}, 0},
      {"paths unreadable", kV1, false, 0, "GetVolumePathNamesForVolumeNameA", 0, false,
       {"E:\\", "C:\\mnt\\data\\"}, 0},
      {"never locks", kV1, false, FSCTL_LOCK_VOLUME, nullptr, 34, true, {"C:\\mnt\\data\\"}, 1},
      {"offline fails", kV1, false, IOCTL_VOLUME_OFFLINE, nullptr, 37, true, {"C:\\mnt\\data\\"}, 0},
  };
  for (const Case& c : cases) {
    fresh();
    fake_disk::Volume* v = fake_disk::volume(c.volume);
    v->inUse = c.inUse;
    if (c.failCode) v->failures = {{c.failCode, ERROR_ACCESS_DENIED}};
    if (c.failCall) fake_svc::failCall(c.failCall, ERROR_ACCESS_DENIED);
    EXPECT_EQ(request(18, vol(c.volume)).retcode, c.retcode) << c.what;
    v = fake_disk::volume(c.volume);
    EXPECT_EQ(v->online, c.online) << c.what;
    EXPECT_EQ(v->mountPaths, c.paths) << c.what;
    EXPECT_EQ(v->dismounts, c.dismounts) << c.what;
    // Also holds when going offline fails after the lock was taken.
    EXPECT_FALSE(v->locked) << c.what << ": unlocked at the end";
  }
}

}  // namespace

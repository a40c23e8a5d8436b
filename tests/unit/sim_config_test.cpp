// The bus file: the built-in default bus, a file using every key, and what makes a file bad.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/aspi/sim/bus.h"

namespace sim = plat::aspi::sim;

namespace {

TEST(SimConfig, TheDefaultBusIsTheDesignedOne) {
    std::vector<sim::AdapterConfig> bus;
    std::string error;
    ASSERT_TRUE(sim::parse_bus(sim::default_bus(), "default", 0, bus, error)) << error;
    ASSERT_EQ(bus.size(), 2u);
    struct Want {
        int adapter, id;
        const char* model;
        uint64_t blocks;
        uint32_t block_size;
        bool loaded;
    } want[] = {
        {0, 0, "disk", 4194304, 512, true},  {0, 1, "disk", 2097152, 512, true},
        {0, 2, "cdrom", 332800, 2048, true}, {0, 3, "qv-disk", 512000, 1024, true},
        {0, 4, "exb-8500", 0, 512, true},    {1, 1, "hp-dat", 0, 512, true},
        {1, 2, "wangdat", 0, 512, false},    {1, 3, "choice-raid", 8388608, 512, true},
        {1, 5, "disk", 2097152, 4096, true},
    };
    size_t n = 0;
    for (const Want& w : want) {
        const auto& devs = bus[w.adapter].devices;
        auto it =
            std::find_if(devs.begin(), devs.end(), [&](const auto& d) { return d.id == w.id; });
        ASSERT_NE(it, devs.end()) << w.adapter << ":" << w.id;
        EXPECT_EQ(it->personality->name, w.model);
        EXPECT_EQ(it->blocks, w.blocks);
        EXPECT_EQ(it->block_size, w.block_size);
        EXPECT_EQ(it->loaded, w.loaded);
        ++n;
    }
    EXPECT_EQ(bus[0].devices.size() + bus[1].devices.size(), n);
    // On the real clock the tapes take their models' time, the disks none.
    for (const auto& a : bus)
        for (const auto& d : a.devices)
            EXPECT_EQ(d.timing.on, d.personality->kind == sim::Kind::Tape) << int(d.id);
    EXPECT_EQ(bus[0].devices[1].faults.bad_blocks.size(), 6u);
    EXPECT_EQ(bus[1].devices[0].image, "sim-a1-t1.tape");
    EXPECT_EQ(bus[0].devices[0].image, "sim-a0-t0.img");
}

TEST(SimConfig, EveryKeyOfAGoodFile) {
    const char* text = R"(
[[adapter]]
host_id = 6
name = "Lab Bus"
[[adapter.device]]
id = 7
model = "disk"
vendor = "ACME"
product = "ROADRUNNER"
revision = "1.0"
blocks = 1000
block_size = 4096
image = "acme.img"
bad_blocks = [0, 999]
spares = 2
not_ready = true
write_protect = true
hang = false
hang_opcode = 0x28
recovered_every = 50
aborted_every = 40
unit_attention_every = 1000
refused_opcodes = [0x0B, 0x2B]
offline_after = 5000
slow_blocks = [{ from = 10, to = 19, ms = 250 }, { from = 998, ms = 1 }]
timing = { media_rate = "8M", inner_rate = "3M", zones = 12 }
[[adapter.device]]
id = 0
model = "exb-8200"
loaded = false
capacity = "2 GiB"
early_warning = "10M"
block_length = 0
sense_bytes = { 21 = 0x08, 26 = 3 }
untimed = true
)";
    std::vector<sim::AdapterConfig> bus;
    std::string error;
    ASSERT_TRUE(sim::parse_bus(text, "lab.toml", 3, bus, error)) << error;
    ASSERT_EQ(bus.size(), 1u);
    const sim::AdapterConfig& a = bus[0];
    EXPECT_EQ(a.host_id, 6);
    EXPECT_EQ(a.name, "Lab Bus");
    const sim::DeviceConfig& d = a.devices[0];
    EXPECT_EQ(d.vendor, "ACME");
    EXPECT_EQ(d.blocks, 1000u);
    EXPECT_EQ(d.block_size, 4096u);
    EXPECT_EQ(d.image, "acme.img");
    EXPECT_EQ(d.faults.bad_blocks, (std::set<uint64_t>{0, 999}));
    EXPECT_EQ(d.spares, 2u);
    EXPECT_TRUE(d.faults.not_ready && d.faults.write_protect && !d.faults.hang);
    EXPECT_EQ(d.faults.hang_opcode, 0x28);
    EXPECT_EQ(d.faults.recovered_every, 50u);
    EXPECT_EQ(d.faults.aborted_every, 40u);
    EXPECT_EQ(d.faults.unit_attention_every, 1000u);
    EXPECT_EQ(d.faults.refused_opcodes, (std::set<uint8_t>{0x0B, 0x2B}));
    EXPECT_EQ(d.faults.offline_after, 5000u);
    ASSERT_EQ(d.faults.slow_blocks.size(), 2u);
    EXPECT_EQ(d.faults.slow_blocks[0].first, 10u);
    EXPECT_EQ(d.faults.slow_blocks[0].last, 19u);
    EXPECT_EQ(d.faults.slow_blocks[0].ns, 250'000'000u);
    EXPECT_EQ(d.faults.slow_blocks[1].last, 998u);  // to defaults to from
    EXPECT_EQ(d.timing.inner_rate, 3u << 20);
    EXPECT_EQ(d.timing.zones, 12u);
    const sim::DeviceConfig& t = a.devices[1];
    EXPECT_FALSE(t.loaded);
    EXPECT_EQ(t.capacity, 2ull << 30);
    EXPECT_EQ(t.early_warning, 10ull << 20);
    EXPECT_EQ(t.block_length, 0u);
    ASSERT_EQ(t.sense_bytes.size(), 2u);
    EXPECT_EQ(t.sense_bytes[0].at, 21);
    EXPECT_EQ(t.sense_bytes[0].value, 8);
    EXPECT_EQ(t.image, "sim-a3-t0.tape");
    EXPECT_FALSE(t.timing.on);
}

// The README's paragraph on bus files names every key a device may have.
TEST(SimConfig, TheReadmeNamesEveryDeviceKey) {
    std::ifstream f(std::string(QV_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(f);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string readme = ss.str();
    for (std::string_view key : sim::device_keys())
        EXPECT_NE(readme.find("`" + std::string(key) + "`"), std::string::npos) << key;
}

TEST(SimConfig, BadFilesSayWhereAndWhat) {
    const std::string head = "[[adapter]]\n[[adapter.device]]\n";
    struct Case {
        std::string text, message;
    } cases[] = {
        {"[[adapter]\n", "bus.toml:1: "},
        {"", "bus.toml: no [[adapter]] in the bus"},
        {"speed = 3\n", "bus.toml:1: unknown key 'speed'"},
        {head + "id = 0\nmodel = \"disk\"\nsise = \"1G\"\n", "bus.toml:5: unknown key 'sise'"},
        {head + "id = 8\nmodel = \"disk\"\n", "bus.toml:3: id must be 0 to 7"},
        {head + "id = 7\nmodel = \"disk\"\n", "bus.toml:3: id 7 is the host adapter's own"},
        {head + "id = 1\nmodel = \"floppy\"\n", "bus.toml:4: unknown model 'floppy' (disk, "},
        {head + "id = 1\nmodel = \"disk\"\n", "bus.toml:2: device 1 needs a size or blocks"},
        {head + "model = \"disk\"\nsize = \"1G\"\n", "bus.toml:2: a device needs an id"},
        {head + "id = 1\nmodel = \"disk\"\nsize = \"1X\"\n", "bus.toml:5: size must be a size"},
        {head + "id = 1\nmodel = \"disk\"\nsize = \"1G\"\nbad_blocks = [2097152]\n",
         "bus.toml:6: bad block 2097152 is beyond the last block"},
        {head + "id = 1\nmodel = \"disk\"\nsize = \"1G\"\nrefused_opcodes = [0x2B, 300]\n",
         "bus.toml:6: refused_opcodes must be operation codes 0 to 255, not 300"},
        {head + "id = 1\nmodel = \"cdrom\"\nsize = \"1G\"\nblock_size = 512\n",
         "bus.toml:2: a CD-ROM has 2048-byte blocks"},
        {head + "id = 1\nmodel = \"hp-dat\"\nsize = \"1G\"\n", "bus.toml:2: a tape has a capacity"},
        {head + "id = 1\nmodel = \"disk\"\nsize = \"1G\"\ncapacity = \"1G\"\n",
         "bus.toml:2: capacity, early_warning and block_length are for tapes"},
        {head + "id = 4\nmodel = \"exb-8500\"\ngrown_defects = 2\n",
         "bus.toml:2: grown_defects, grown_defects_every, self_test_fails_at and rate_percent are "
         "for disks"},
        {head + "id = 0\nmodel = \"sas\"\nblocks = 100\nself_test_fails_at = 100\n",
         "bus.toml:2: self_test_fails_at is beyond the last block"},
        {head + "id = 0\nmodel = \"sas\"\nblocks = 100\nrate_percent = 0\n",
         "bus.toml:6: rate_percent must be 1 to 1000"},
        {head + "id = 1\nmodel = \"hp-dat\"\nsense_bytes = { 3 = 1 }\n",
         "bus.toml:5: sense byte '3' must be 8 to 127"},
        {head + "id = 1\nmodel = \"disk\"\nsize = 1024\nnot_ready = 1\n",
         "bus.toml:6: not_ready must be true or false"},
        {head + "id = 1\nmodel = \"disk\"\nsize = 1024\n[[adapter.device]]\nid = 1\nmodel = "
                "\"disk\"\nsize = 1024\n",
         "bus.toml:6: two devices with id 1"},
        {"[[adapter]]\nname = \"Seventeen chars..\"\n", "bus.toml:2: name is longer than 16"},
        {head + "id = 1\nmodel = \"disk\"\nsize = 1024\nserial = \"AB\\tC\"\n",
         "bus.toml:6: serial must be 1 to 32 printable characters"},
        {head + "id = 1\nmodel = \"disk\"\nsize = 1024\nserial = \"\"\n",
         "bus.toml:6: serial must be 1 to 32 printable characters"},
        {head + "id = 1\nmodel = \"disk\"\nsize = \"1G\"\nslow_blocks = [{ from = 2097150, to = "
                "2097152, ms = 5 }]\n",
         "bus.toml:6: slow block 2097152 is beyond the last block"},
        {head + "id = 1\nmodel = \"disk\"\nsize = 1024\nslow_blocks = [{ from = 1, to = 0, ms = 5 "
                "}]\n",
         "bus.toml:6: a slow range's to must not be below its from"},
        {head + "id = 1\nmodel = \"disk\"\nsize = 1024\nslow_blocks = [{ from = 1 }]\n",
         "bus.toml:6: a slow range needs from and ms"},
        {head + "id = 1\nmodel = \"disk\"\nsize = 1024\nslow_blocks = [{ at = 1, ms = 5 }]\n",
         "bus.toml:6: unknown slow_blocks figure 'at'"},
        {head + "id = 1\nmodel = \"disk\"\nsize = 1024\nslow_blocks = [{ from = 1, ms = 0 }]\n",
         "bus.toml:6: ms must be 1 to 60000"},
        {head + "id = 1\nmodel = \"disk\"\nsize = 1024\nslow_blocks = [7]\n",
         "bus.toml:6: slow_blocks must be an array of { from, to, ms } tables"},
        {head + "id = 1\nmodel = \"disk\"\nsize = 1024\n"
                "timing = { media_rate = \"2M\", inner_rate = \"3M\" }\n",
         "bus.toml:2: inner_rate must not be above media_rate"},
        {head + "id = 1\nmodel = \"hp-dat\"\ntiming = { zones = 2 }\n",
         "bus.toml:2: inner_rate and zones are for disks"},
        {head + "id = 1\nmodel = \"hp-dat\"\nslow_blocks = [{ from = 1, ms = 5 }]\n",
         "bus.toml:2: a tape has a capacity"},
        {head + "id = 1\nmodel = \"hp-dat\"\nuntimed = true\ntiming = { rate = \"1M\" }\n",
         "bus.toml:2: give timing or untimed, not both"},
    };
    for (const Case& c : cases) {
        std::vector<sim::AdapterConfig> bus;
        std::string error;
        EXPECT_FALSE(sim::parse_bus(c.text, "bus.toml", 0, bus, error)) << c.text;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_TRUE(bus.empty());
    }
}

}  // namespace

// Quorl.lv2 driven the way LV2 hosts drive it, through lilv alone: the features and options a
// host passes at instantiation, the ports it connects, the atom messages it reads back. Only the
// bundle this build made is loaded.

#include <gtest/gtest.h>

#include "params/ParameterTable.h"
#include "tests/support/TemporaryHome.h"
#include "tools/hosting/QuorlHost.h"

#include <juce_lv2_config.h>
#include <lilv/lilv.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    // Both the frames in each run and the largest block length told to the plug-in. The audio
    // buffers hold exactly this many samples, so a run cannot be longer without resizing them.
    constexpr uint32_t block = 256;

    // How the host passes the largest block length: an atom:Int of four bytes (what most hosts
    // send), one of eight (Audacity 3.2's size_t), or none at all.
    enum class BlockLengthOption { int32, int64, none };

    // A two-way URI table: ids finds the number for a URI, names the URI for a number. The empty
    // first entry takes up index 0, which LV2 reserves as "no URID", so the first URI mapped gets
    // 1.
    struct UridMap
    {
        std::map<std::string, LV2_URID> ids;
        std::vector<std::string> names { "" };

        LV2_URID map (const char* uri)
        {
            // A URI seen before must get its old number back, because the plug-in and the host
            // compare numbers instead of text.
            const auto found = ids.find (uri);
            if (found != ids.end())
                return found->second;
            names.emplace_back (uri);
            // The name is already appended, so its index is size minus one: with only the empty
            // entry before it, the size is now 2 and the id 1.
            return ids[uri] = (LV2_URID) (names.size() - 1);
        }
        // An id that was never given out yields an empty string instead of reading past the end.
        std::string name (LV2_URID id) const { return id < names.size() ? names[id] : std::string(); }
    };

    // Owns one lilv node for the length of a scope. Copying it would free the node twice, so it is
    // only built in place.
    struct Node
    {
        LilvNode* node;
        ~Node() { lilv_node_free (node); }
    };

    // One plug-in instance in a lilv world that holds nothing but the built bundle.
    class DirectHost
    {
    public:
        // Loads the bundle, offers the features, instantiates, connects the ports and activates,
        // in that order. Either early return leaves instance null, which instantiated() reports; a
        // test has to check that before it runs a block or touches the state.
        explicit DirectHost (BlockLengthOption blockLength)
        {
            // lilv takes a bundle as a directory URI that ends in a slash, hence the added
            // separator.
            const auto path = juce::File::addTrailingSeparator (QuorlHost::builtLv2Bundle().getFullPathName());
            Node bundle { lilv_new_file_uri (world.get(), nullptr, path.toRawUTF8()) };
            lilv_world_load_bundle (world.get(), bundle.node);
            Node uri { lilv_new_uri (world.get(), QuorlHost::lv2Uri()) };
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri.node);
            if (plugin == nullptr)
                return;

            // The map and its handle are members, so they outlive this constructor and the plug-in
            // can go on mapping URIs later. The lambda captures nothing, as a C function pointer
            // requires; the table reaches it through the handle.
            mapFeatureData.handle = &urids;
            mapFeatureData.map = [] (LV2_URID_Map_Handle h, const char* u) { return static_cast<UridMap*> (h)->map (u); };
            const auto intType = urids.map (LV2_ATOM__Int);
            const auto maxBlock = urids.map (LV2_BUF_SIZE__maxBlockLength);
            // Both variants carry the same type, atom:Int, and differ only in the size field, 4 or
            // 8, which is all the plug-in has to tell them apart. With none, the list holds just
            // its terminator.
            if (blockLength == BlockLengthOption::int32)
                options.push_back ({ LV2_OPTIONS_INSTANCE, 0, maxBlock, sizeof (blockLength32), intType, &blockLength32 });
            else if (blockLength == BlockLengthOption::int64)
                options.push_back ({ LV2_OPTIONS_INSTANCE, 0, maxBlock, sizeof (blockLength64), intType, &blockLength64 });
            // The zeroed entry ends the list, so it comes last. The address of the list is taken
            // only after this, since an append may move the vector's storage.
            options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

            const LV2_Feature mapFeature { LV2_URID__map, &mapFeatureData };
            const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
            const LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
            const LV2_Feature* features[] = { &mapFeature, &bounded, &optionsFeature, nullptr };
            // Null when the plug-in refuses the features, which is the expected outcome of the
            // case without a block length.
            instance = lilv_plugin_instantiate (plugin, rate, features);
            if (instance == nullptr)
                return;

            // Ports are matched by symbol, so their order in the bundle does not matter. A symbol
            // ending in 1 goes to channel 0, other audio ports to channel 1. A port not named here
            // gets its own entry in controls, starting at 0; std::map never moves its entries, so
            // the connected addresses stay valid as more are added.
            for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
            {
                const auto* port = lilv_plugin_get_port_by_index (plugin, i);
                const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
                if (symbol.rfind ("audio_in_", 0) == 0)
                    lilv_instance_connect_port (instance, i, input[symbol.back() == '1' ? 0 : 1].data());
                else if (symbol.rfind ("audio_out_", 0) == 0)
                    lilv_instance_connect_port (instance, i, output[symbol.back() == '1' ? 0 : 1].data());
                else if (symbol == "in")
                    lilv_instance_connect_port (instance, i, toPlugin.data());
                else if (symbol == "out")
                    lilv_instance_connect_port (instance, i, fromPlugin.data());
                else if (symbol == "enabled")
                    lilv_instance_connect_port (instance, i, &enabled);
                else
                    lilv_instance_connect_port (instance, i, &controls[symbol]);
            }
            lilv_instance_activate (instance);
        }

        ~DirectHost()
        {
            // This body runs before the members are destroyed, so the instance goes while its
            // world, URID table and port buffers still exist. A refused instance was never
            // activated and has nothing to undo.
            if (instance != nullptr)
            {
                lilv_instance_deactivate (instance);
                lilv_instance_free (instance);
            }
        }

        bool instantiated() const { return instance != nullptr; }

        // One block of a 220 Hz tone; returns the patch:Set messages the plug-in sent, by the
        // property's URI.
        std::vector<std::string> run (const std::vector<std::pair<std::string, float>>& toSet = {})
        {
            // Rewrites the input sequence on each call, even for an empty list; otherwise the
            // previous block's messages would be sent again.
            writeMessages (toSet);
            // frame carries on from one call to the next, so the tone has no phase jump at block
            // boundaries.
            for (uint32_t i = 0; i < block; ++i, ++frame)
                input[0][i] = input[1][i] = 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) frame / rate);

            auto* out = reinterpret_cast<LV2_Atom_Sequence*> (fromPlugin.data());
            // Before a run, the output atom's size states the room for its body: 4096 * 8 - 8 =
            // 32760 bytes. The plug-in overwrites the header with what it wrote, so this has to be
            // set again for each block.
            out->atom.size = (uint32_t) (fromPlugin.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
            out->atom.type = urids.map (LV2_ATOM__Chunk);
            lilv_instance_run (instance, block);

            std::vector<std::string> properties;
            const auto set = urids.map (LV2_PATCH__Set), property = urids.map (LV2_PATCH__property);
            LV2_ATOM_SEQUENCE_FOREACH (out, event)
            {
                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
                // The object type is read only once the event is known to be an object; for other
                // events those bytes mean something else.
                if (event->body.type != urids.map (LV2_ATOM__Object) || object->body.otype != set)
                    continue;
                // Stays null if the message names no property. Such a message is still listed,
                // under a placeholder, so that a test counting messages does not miss it.
                const LV2_Atom* key = nullptr;
                lv2_atom_object_get (object, property, &key, 0);
                properties.push_back (key != nullptr && key->type == urids.map (LV2_ATOM__URID)
                                          ? urids.name (reinterpret_cast<const LV2_Atom_URID*> (key)->body)
                                          : std::string ("(no property)"));
            }
            return properties;
        }

        float largestOutput() const
        {
            // Looks at the last block only, as each run overwrites the output. One non-finite
            // sample makes the result infinite, and later finite samples cannot lower it, so an
            // upper-bound check fails too.
            float largest = 0.0f;
            for (const auto& channel : output)
                for (float x : channel)
                    largest = std::isfinite (x) ? std::max (largest, std::abs (x)) : INFINITY;
            return largest;
        }

        // The plug-in's state as a host saves it, and a restore of such a state.
        std::map<std::string, std::string> store()
        {
            std::map<std::string, std::string> saved;
            // The C callback cannot capture, so host and destination travel through its handle.
            // Values are copied by size, which keeps zero bytes, and filed under the URI: another
            // instance has its own table, where the same number may mean another URI.
            struct Context { DirectHost* host; std::map<std::string, std::string>* saved; } context { this, &saved };
            const auto* state = stateInterface();
            state->save (lilv_instance_get_handle (instance),
                         [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t, uint32_t) {
                             auto* c = static_cast<Context*> (h);
                             (*c->saved)[c->host->urids.name (key)] = std::string (static_cast<const char*> (value), size);
                             return (LV2_State_Status) LV2_STATE_SUCCESS;
                         },
                         &context, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
            return saved;
        }

        void restore (const std::map<std::string, std::string>& saved)
        {
            struct Context { DirectHost* host; const std::map<std::string, std::string>* saved; } context { this, &saved };
            // The callback translates the plug-in's key to a URI through this host's own table. A
            // missing key returns null. store() keeps no types, so each value is handed back as
            // atom:String, and the pointer refers into saved, which has to stay unchanged during
            // the call.
            stateInterface()->restore (lilv_instance_get_handle (instance),
                                       [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
                                           auto* c = static_cast<Context*> (h);
                                           const auto found = c->saved->find (c->host->urids.name (key));
                                           if (found == c->saved->end())
                                               return nullptr;
                                           *size = found->second.size();
                                           *type = c->host->urids.map (LV2_ATOM__String);
                                           *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                                           return found->second.data();
                                       },
                                       &context, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        }

        // The properties the bundle describes (patch:writable), by URI.
        std::vector<std::string> describedProperties()
        {
            std::vector<std::string> uris;
            Node uri { lilv_new_uri (world.get(), QuorlHost::lv2Uri()) };
            Node writable { lilv_new_uri (world.get(), LV2_PATCH__writable) };
            // The null object is a wildcard, giving each patch:writable value of the plug-in. The
            // nodes belong to the collection, so their URIs are copied out before it is freed.
            std::unique_ptr<LilvNodes, decltype (&lilv_nodes_free)> found (
                lilv_world_find_nodes (world.get(), uri.node, writable.node, nullptr), &lilv_nodes_free);
            LILV_FOREACH (nodes, i, found.get())
                uris.emplace_back (lilv_node_as_uri (lilv_nodes_get (found.get(), i)));
            return uris;
        }

        // Connected by address to the "enabled" port: a test writes it directly and the next run
        // sees the new value.
        float enabled = 1.0f;

    private:
        const LV2_State_Interface* stateInterface() const
        {
            return static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        }

        // patch:Set messages from the host for parameters in their own units.
        void writeMessages (const std::vector<std::pair<std::string, float>>& toSet)
        {
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (toPlugin.data());
            seq->atom.type = urids.map (LV2_ATOM__Sequence);
            // The size counts the sequence body without the atom header, so an empty sequence has
            // 8 bytes. Each message adds 72: two give 8 + 72 + 72 = 152.
            seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
            seq->body = { 0, 0 };
            for (const auto& [id, value] : toSet)
            {
                // Laid out as the bytes of one event. The pads fill each 4-byte value up to 8,
                // since atoms inside an object start on 64-bit boundaries. The time stays zero, so
                // each message applies from the block's first frame.
                struct Message
                {
                    LV2_Atom_Event event;
                    LV2_Atom_Object_Body object;
                    LV2_Atom_Property_Body propertyKey; uint32_t propertyValue, pad0;
                    LV2_Atom_Property_Body valueKey; float floatValue; uint32_t pad1;
                } m {};
                // An atom's size leaves out its own header, and the event's time stamp lies before
                // it: 72 - 16 = 56 bytes.
                m.event.body = { (uint32_t) (sizeof (Message) - sizeof (LV2_Atom_Event)), urids.map (LV2_ATOM__Object) };
                m.object = { 0, urids.map (LV2_PATCH__Set) };
                m.propertyKey = { urids.map (LV2_PATCH__property), 0, { sizeof (uint32_t), urids.map (LV2_ATOM__URID) } };
                m.propertyValue = urids.map ((std::string (QuorlHost::lv2Uri()) + ":" + id).c_str());
                m.valueKey = { urids.map (LV2_PATCH__value), 0, { sizeof (float), urids.map (LV2_ATOM__Float) } };
                m.floatValue = value;
                std::memcpy (static_cast<char*> (LV2_ATOM_BODY (&seq->atom)) + seq->atom.size, &m, sizeof m);
                seq->atom.size += (uint32_t) sizeof m;
            }
        }

        // Declared first, so destroyed last of the members; plugin points into it and is not freed
        // separately.
        std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world { lilv_world_new(), &lilv_world_free };
        const LilvPlugin* plugin = nullptr;
        LilvInstance* instance = nullptr;
        UridMap urids;
        LV2_URID_Map mapFeatureData {};
        // The options list holds the address of one of these two, so they are members and not
        // locals of the constructor.
        int32_t blockLength32 = (int32_t) block;
        int64_t blockLength64 = (int64_t) block;
        std::vector<LV2_Options_Option> options;
        std::array<std::vector<float>, 2> input { std::vector<float> (block), std::vector<float> (block) };
        std::array<std::vector<float>, 2> output { std::vector<float> (block), std::vector<float> (block) };
        // 64-bit elements give the 8-byte alignment that atoms need.
        std::vector<uint64_t> toPlugin = std::vector<uint64_t> (4096);
        std::vector<uint64_t> fromPlugin = std::vector<uint64_t> (4096);
        std::map<std::string, float> controls;
        uint64_t frame = 0;
    };

    size_t countOf (const std::vector<std::string>& messages, const std::string& property)
    {
        return (size_t) std::count (messages.begin(), messages.end(), property);
    }

    std::string propertyUri (const char* id) { return std::string (QuorlHost::lv2Uri()) + ":" + id; }
}

TEST (Lv2DirectHost, InstantiatesWithTheBlockLengthAsAFourOrAnEightByteInteger)
{
    // A host that gives no largest block length at all is refused: the case shows that the
    // test sees a refusal.
    TestSupport::TemporaryHome home;
    struct Case { const char* name; BlockLengthOption option; bool accepted; };
    const Case cases[] = {
        { "4-byte atom:Int", BlockLengthOption::int32, true },
        { "8-byte atom:Int (Audacity 3.2)", BlockLengthOption::int64, true },
        { "no block length", BlockLengthOption::none, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DirectHost host (c.option);
        ASSERT_EQ (host.instantiated(), c.accepted);
        if (! c.accepted)
            continue;
        // 40 blocks of 256 are 10240 frames, about 0.21 s, for the sound to build up before the
        // last block is measured.
        for (int k = 0; k < 40; ++k)
            host.run();
        EXPECT_GT (host.largestOutput(), 0.01f);
        EXPECT_LE (host.largestOutput(), 1.0f);
    }
}

TEST (Lv2DirectHost, SendsTheHostAParameterOnlyWhenItChangedAndOnlyOnesItDescribes)
{
    TestSupport::TemporaryHome home;
    DirectHost host (BlockLengthOption::int32);
    ASSERT_TRUE (host.instantiated());
    const auto described = host.describedProperties();
    ASSERT_EQ (described.size(), ParameterTable::presetParameterIds.size());

    // Playing, switched off by the host and on again, with values the host sets itself: the
    // plug-in has nothing to tell (the host knows what it set).
    std::vector<std::string> sent;
    // toSet goes out with the first block only. Messages from all calls gather in sent, so the
    // check after the third call covers all 200 blocks.
    auto runFor = [&] (int blocks, const std::vector<std::pair<std::string, float>>& toSet = {})
    {
        for (int k = 0; k < blocks; ++k)
            for (auto& property : host.run (k == 0 ? toSet : std::vector<std::pair<std::string, float>> {}))
                sent.push_back (property);
    };
    runFor (100);
    host.enabled = 0.0f;
    runFor (50);
    host.enabled = 1.0f;
    runFor (50, { { "qu_wash", 0.8f }, { "mix", 0.5f } });
    EXPECT_TRUE (sent.empty()) << sent.size() << " messages, the first for " << (sent.empty() ? "" : sent.front());

    // A state restored into a fresh instance: each parameter that changed is reported once.
    const auto saved = host.store();
    DirectHost second (BlockLengthOption::int32);
    ASSERT_TRUE (second.instantiated());
    // A block before the restore, its messages dropped, keeps anything sent at start-up out of the
    // count.
    second.run();
    second.restore (saved);
    // A failed expectation above does not end the test, so leftovers of the first instance have to
    // go before counting.
    sent.clear();
    for (int k = 0; k < 20; ++k)
        for (auto& property : second.run())
            sent.push_back (property);
    // Only two values were set in the first instance. A total of two with one message each rules
    // out both repeats and reports of unchanged parameters.
    EXPECT_EQ (sent.size(), 2u);
    EXPECT_EQ (countOf (sent, propertyUri ("qu_wash")), 1u);
    EXPECT_EQ (countOf (sent, propertyUri ("mix")), 1u);
    for (const auto& property : sent)
        EXPECT_TRUE (std::find (described.begin(), described.end(), property) != described.end()) << property;
}

-- One step of the Ardour session test, run by ardour7-lua (Ardour's headless Lua session) in a
-- process of its own: Ardour 7.3 crashes on a second export in one process.
--   QUORL_STEP     record | dry | insert | export | bypass | preset
--   QUORL_SESSION  the session's folder (its name is "quorl")
--   QUORL_FORMAT   VST3 | LV2
--   QUORL_PARAMS   "Display Name=id:low:high;..." for every parameter, from quorl-render --list-params
--   QUORL_SET      "id=value;..." the values the insert step sets, in the parameters' own units
--   QUORL_EXPORT   the export's name: it is written into QUORL_SESSION/export/NAME
--   QUORL_PRESET   the factory preset the preset step applies
--   QUORL_SIGNAL   the dummy backend's input the record step records ("Pink Noise")
io.stdout:setvbuf ("no")
local step, folder, format = os.getenv ("QUORL_STEP"), os.getenv ("QUORL_SESSION"), os.getenv ("QUORL_FORMAT")
local rate, seconds = 48000, 4

local function fail (why) print ("FAILED: " .. why); os.exit (1) end

local params = {}   -- by the name a host shows
for name, id, low, high in string.gmatch (os.getenv ("QUORL_PARAMS") or "", "([^=;]+)=([^:]+):([^:]+):([^;]+)") do
	params[name] = { id = id, low = tonumber (low), high = tonumber (high) }
end

-- Quorl's controls on the track, by parameter identifier: the VST3 module's by their names (in
-- the host's normalised 0 ... 1), the LV2 plug-in's properties by their URIs (in their own units).
local function controls (proc)
	local found = {}
	for p in proc:to_automatable ():all_automatable_params ():iter () do
		local c = proc:to_automatable ():automation_control (p, false)
		local name = c:name ()
		local id = string.match (name, "^property%-urn:mirvane:quorl:(.+)$")
		if id then
			found[id] = { control = c, own = function (v) return v end, host = function (v) return v end }
		elseif params[name] then
			local r = params[name]
			found[r.id] = { control = c, own = function (v) return r.low + v * (r.high - r.low) end,
			                host = function (v) return (v - r.low) / (r.high - r.low) end }
		end
	end
	return found
end

local function quorl_on (track)
	local proc = track:nth_plugin (0)
	if proc:isnil () then fail ("no plug-in on the track") end
	return proc
end

local function run_export (name)
	local e = Session:simple_export ()
	-- A folder of its own for each export: the file is named by Ardour.
	if not e:set_preset ("6a4f1c3e-5b7d-4e2a-9c1f-0d8e7b6a5c43") then fail ("no export preset") end
	os.execute ("mkdir -p '" .. folder .. "/export/" .. name .. "'")
	e:set_folder (folder .. "/export/" .. name)
	e:set_range (0, rate * seconds)
	if not e:run_export () then fail ("the export failed") end
end

if step == "record" then
	AudioEngine:set_backend ("None (Dummy)", "", "")
	AudioEngine:set_device_name (os.getenv ("QUORL_SIGNAL"))
	AudioEngine:set_sample_rate (rate)
	AudioEngine:set_buffer_size (1024)
	if not create_session (folder, "quorl", rate) then fail ("no session") end
	local track = Session:new_audio_track (2, 2, nil, 1, "Take", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	Session:maybe_enable_record (false)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (2000000)
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (300000)
	track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
	-- No fades on the take: a region fades its ends by default.
	local regions = 0
	for r in track:playlist ():region_list ():iter () do
		regions = regions + 1
		r:to_audioregion ():set_fade_in_active (false)
		r:to_audioregion ():set_fade_out_active (false)
	end
	if regions ~= 1 then fail ("recorded " .. regions .. " regions") end
	Session:save_state ("", false, false, false, false, false)
	print ("recorded")
	close_session ()
	os.exit (0)
end

if not load_session (folder, "quorl") then fail ("the session did not load") end
local track = Session:route_by_name ("Take")

if step == "dry" then
	-- The take as Ardour exports it without Quorl: what quorl-render is given.
	run_export ("dry")
	print ("exported")
elseif step == "insert" then
	local uri = format == "VST3" and os.getenv ("QUORL_VST3_UID") or "urn:mirvane:quorl"
	local kind = format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
	local proc = ARDOUR.LuaAPI.new_plugin (Session, uri, kind, "")
	if proc:isnil () then fail ("Ardour has no " .. format .. " Quorl") end
	if track:add_processor_by_index (proc, 0, nil, true) ~= 0 then fail ("Quorl was not inserted") end
	ARDOUR.LuaAPI.usleep (200000)
	local found = controls (proc)
	for id, value in string.gmatch (os.getenv ("QUORL_SET") or "", "([^=;]+)=([^;]+)") do
		if not found[id] then fail ("no control for " .. id) end
		found[id].control:set_value (found[id].host (tonumber (value)), PBD.GroupControlDisposition.NoGroup)
	end
	run_export (os.getenv ("QUORL_EXPORT"))
	Session:save_state ("", false, false, false, false, false)
	print ("exported")
elseif step == "export" then
	quorl_on (track)
	run_export (os.getenv ("QUORL_EXPORT"))
	print ("exported")
elseif step == "bypass" then
	-- What Ardour's bypass button does: for a plug-in with a bypass of its own (the LV2 enable
	-- port, the VST3 bypass parameter) Ardour switches that, and the plug-in goes on running.
	local insert = quorl_on (track):to_insert ()
	insert:enable (false)
	if insert:enabled () then fail ("Ardour did not bypass Quorl") end
	ARDOUR.LuaAPI.usleep (300000)
	run_export (os.getenv ("QUORL_EXPORT"))
	print ("exported")
elseif step == "preset" then
	local proc = quorl_on (track)
	local plugin = proc:to_insert ():plugin (0)
	local preset = plugin:preset_by_label (os.getenv ("QUORL_PRESET"))
	if not preset then fail ("Ardour lists no preset " .. os.getenv ("QUORL_PRESET")) end
	if not plugin:load_preset (preset) then fail ("the preset did not load") end
	ARDOUR.LuaAPI.usleep (400000)
	-- The VST3 module's values as Ardour reads them back; the LV2 plug-in's state as Ardour saves
	-- it with the session (its controls follow the plug-in only through Ardour's event loop,
	-- which a headless session does not run).
	for id, c in pairs (controls (proc)) do
		print (string.format ("value %s %.5f", id, c.own (c.control:get_value ())))
	end
	Session:save_state ("", false, false, false, false, false)
end
close_session ()

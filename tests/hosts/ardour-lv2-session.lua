-- Runs the Plumpifier LV2 in a headless Ardour session fed by the Dummy backend's
-- sine and prints lines for the calling script to check against our tool.
--
-- ardour7-lua ardour-lv2-session.lua DIR NAME fresh URI
--   a new session: the ports and controls the host lists (PORT, CONTROL, VALUE), the
--   track's peak as inserted and at settings set from the host (PEAK), a step in an
--   automation lane (AUTOMATION), and the settings through save and reopen (SET,
--   RESTORED, PEAK remembered/restored).
-- ardour7-lua ardour-lv2-session.lua DIR NAME make URI input=V effect=V curve=V clip=V output=V
--   a new session with those settings, set through whatever controls the plug-in
--   offers (control ports, or the property controls of patch parameters), saved,
--   closed and reopened (PEAK saved/reopened, CONTROL before and after).
-- ardour7-lua ardour-lv2-session.lua DIR NAME reopen
--   an existing session: the controls it shows (CONTROL, VALUE) and the peak (PEAK
--   reopened), then the same once saved again and reopened (resaved).
-- Every mode ends with the peak of the sine itself (PEAK bypassed) and DONE.
local dir, name, mode, uri = arg[1], arg[2], arg[3], arg[4]

-- The Dummy backend's "Sine Wave 1K, 1/3 Oct" device has a 1 kHz sine at -18 dBFS on
-- one of its capture ports, 48 samples a period at 48 kHz with a sample on each crest
-- (the "Sine Wave" device picks a random period per port, whose crests fall between
-- samples, differently each time the ports are set up).
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend:set_device_name ("Sine Wave 1K, 1/3 Oct") == 0, "no Sine Wave 1K device")
assert (AudioEngine:start (false) == 0, "engine did not start")
-- New tracks' inputs are left unconnected: Ardour connects them to the first capture
-- ports otherwise, from another thread, possibly after this script has connected them.
ARDOUR.config ():set_input_auto_connect (ARDOUR.AutoConnectOption.ManualConnect)

local rate = 48000

local function findPlugin ()
  local track = Session:route_by_name ("Plumped")
  assert (not track:isnil (), "track not found")
  local plugin = track:nth_plugin (0)
  assert (not plugin:isnil (), "plugin not found on the track")
  return track, plugin
end

local function newTrackWithPlugin ()
  local tracks = Session:new_audio_track (2, 2, nil, 1, "Plumped", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  local track = tracks:front ()
  local _, ports = AudioEngine:get_backend_ports ("", ARDOUR.DataType ("audio"), ARDOUR.PortFlags.IsOutput | ARDOUR.PortFlags.IsPhysical, C.StringVector ())
  local sine
  for _, port in ipairs (ports[4]:table ()) do
    if AudioEngine:get_pretty_name_by_name (port) == "Sine 1.00kHz" then sine = port end
  end
  assert (sine, "no 1 kHz capture port")
  for c = 0, 1 do
    track:input ():audio (c):disconnect_all ()
    track:input ():audio (c):connect (sine)
  end
  track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  local plugin = ARDOUR.LuaAPI.new_plugin (Session, uri, ARDOUR.PluginType.LV2, "")
  assert (not plugin:isnil (), "LV2 " .. uri .. " not found")
  assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "cannot insert the plugin")
  return track, plugin
end

-- The insert's automatable controls: control ports ("port", by index) and patch
-- parameters ("property"), with the symbol each stands for. Ardour 7.3's Lua has no
-- name for the property type; it is the one after PluginAutomation.
local propertyType = ARDOUR.AutomationType.PluginPropertyAutomation or ARDOUR.AutomationType.PluginAutomation + 1
local function controls (plugin)
  local automatable = plugin:to_automatable ()
  local list = {}
  for _, p in ipairs (automatable:all_automatable_params ():table ()) do
    local ac = automatable:automation_control (p, false)
    local kind, symbol
    if p:type () == ARDOUR.AutomationType.PluginAutomation then
      kind, symbol = "port", ac:name ():lower ()
    elseif p:type () == propertyType then
      kind, symbol = "property", ac:name ():match (":([%w_]+)$") or ac:name ()
    end
    if kind and ac:name () ~= "hidden" then
      list[#list + 1] = { kind = kind, id = p:id (), symbol = symbol, control = ac }
    end
  end
  return list
end

local function printControls (plugin, tag)
  for _, c in ipairs (controls (plugin)) do
    local ac = c.control
    print (string.format ("CONTROL %s %s %s %s %g %g %g %s %g", tag, c.kind, c.symbol, ac:name ():gsub ("%s", "_"), ac:lower (), ac:upper (),
                          ac:normal (), tostring (ac:toggled ()), ac:get_value ()))
  end
end

-- What the plug-in's first five control ports hold, as the host reads them back.
local function printValues (plugin, tag)
  for j = 0, 4 do
    local value, refs = ARDOUR.LuaAPI.get_processor_param (plugin, j, true)
    print (string.format ("VALUE %s %d %g %s", tag, j, value, tostring (refs[3])))
  end
end

local function measure (track, tag)
  local meter = track:peak_meter ()
  ARDOUR.LuaAPI.usleep (400000) -- well past the 20 ms ramps
  meter:reset_max ()
  ARDOUR.LuaAPI.usleep (600000)
  print (string.format ("PEAK %s %.4f %.4f", tag, meter:meter_level (0, ARDOUR.MeterType.MeterMaxPeak),
                        meter:meter_level (1, ARDOUR.MeterType.MeterMaxPeak)))
end

-- The sine itself: the track's peak with the plug-in bypassed.
local function measureBypassed (track, plugin)
  plugin:deactivate ()
  measure (track, "bypassed")
end

local function reopen ()
  Session:save_state ("", false, false, false, false, false)
  collectgarbage ()
  close_session ()
  assert (load_session (dir, name), "cannot reopen the session")
  return findPlugin ()
end

-- The caller stops the process once this is printed: Ardour's shutdown after a
-- reopened session can hang on the Dummy backend.
local function done ()
  print ("DONE")
  io.stdout:flush ()
  collectgarbage ()
  close_session ()
end

local function waitForTransport (seconds)
  for _ = 1, 1000 do
    if Session:transport_sample () >= seconds * rate then return end
    ARDOUR.LuaAPI.usleep (10000)
  end
  error ("the transport did not reach " .. seconds .. " s")
end

if mode == "fresh" then
  assert (create_session (dir, name, rate), "cannot create the session")
  local track, plugin = newTrackWithPlugin ()
  local plug = plugin:to_insert ():plugin (0)
  for j = 0, plug:parameter_count () - 1 do
    local _, desc = plug:get_parameter_descriptor (j, ARDOUR.ParameterDescriptor ())
    local kind = plug:parameter_is_audio (j) and "audio" or (plug:parameter_is_control (j) and "control" or "other")
    print (string.format ("PORT %d %s %s %s %g %g %g %s", j, kind, plug:parameter_is_input (j) and "in" or "out",
                          plug:parameter_label (j):gsub ("%s", "_"), desc[2].lower, desc[2].upper, desc[2].normal, tostring (desc[2].toggled)))
  end
  printControls (plugin, "fresh")
  printValues (plugin, "fresh")
  measure (track, "fresh")

  -- Plain values in port order: input, effect, curve, clip, output. The last row is
  -- off the parameters' 0.1 grid, which the plug-in rounds to.
  local settings = {
    { "dry",     { 0, 0, 0, 0, 0 } },
    { "default", { 0, 50, 0, 0, 0 } },
    { "loud",    { 6, 100, 50, 0, 0 } },
    { "clipped", { 12, 80, -25, 1, 3 } },
    { "offgrid", { 5.04, 33.33, -7.77, 0, -1.26 } },
  }
  for _, s in ipairs (settings) do
    for j, v in ipairs (s[2]) do
      assert (ARDOUR.LuaAPI.set_processor_param (plugin, j - 1, v), "the host refused " .. v .. " for control " .. (j - 1))
    end
    measure (track, s[1])
  end

  -- A step in the input's automation lane: 0 dB until 2 s, -12 dB from 2.01 s.
  for j, v in ipairs ({ 0, 100, 50, 0, 0 }) do
    ARDOUR.LuaAPI.set_processor_param (plugin, j - 1, v)
  end
  local input = plugin:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, 0), false)
  local lane = input:alist ()
  for _, point in ipairs ({ { 0, 0 }, { 2, 0 }, { 2.01, -12 }, { 60, -12 } }) do
    lane:add (Temporal.timepos_t (math.floor (point[1] * rate)), point[2], false, false)
  end
  input:set_automation_state (ARDOUR.AutoState.Play)
  Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep (200000)
  Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  local meter = track:peak_meter ()
  for _, window in ipairs ({ { "before", 0.4, 1.8 }, { "after", 2.4, 3.8 } }) do
    waitForTransport (window[2])
    meter:reset_max ()
    waitForTransport (window[3])
    print (string.format ("AUTOMATION %s %.4f %.4f %g", window[1], meter:meter_level (0, ARDOUR.MeterType.MeterMaxPeak),
                          meter:meter_level (1, ARDOUR.MeterType.MeterMaxPeak), input:get_value ()))
  end
  Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  input:set_automation_state (ARDOUR.AutoState.Off)
  lane:clear_list ()
  ARDOUR.LuaAPI.usleep (200000)

  -- The settings through the session file and the plug-in's state.
  for j, v in ipairs ({ 6.5, 35.5, -12.3, 1, -4.5 }) do
    ARDOUR.LuaAPI.set_processor_param (plugin, j - 1, v)
    print (string.format ("SET %d %.6f", j - 1, ARDOUR.LuaAPI.get_processor_param (plugin, j - 1, true)))
  end
  measure (track, "remembered")
  track, plugin, plug, input, lane, meter = nil, nil, nil, nil, nil, nil
  local reopenedTrack, reopened = reopen ()
  for j = 0, 4 do
    print (string.format ("RESTORED %d %.6f", j, ARDOUR.LuaAPI.get_processor_param (reopened, j, true)))
  end
  measure (reopenedTrack, "restored")
  measureBypassed (reopenedTrack, reopened)
  reopenedTrack, reopened = nil, nil
  done ()

elseif mode == "make" then
  assert (create_session (dir, name, rate), "cannot create the session")
  local track, plugin = newTrackWithPlugin ()
  local wanted = {}
  for i = 5, #arg do
    local symbol, value = arg[i]:match ("^([%w_]+)=(.+)$")
    wanted[symbol] = tonumber (value)
  end
  for _, c in ipairs (controls (plugin)) do
    if wanted[c.symbol] then
      c.control:set_value (wanted[c.symbol], PBD.GroupControlDisposition.NoGroup)
      print (string.format ("SET %s %s %g", c.kind, c.symbol, wanted[c.symbol]))
      wanted[c.symbol] = nil
    end
  end
  assert (next (wanted) == nil, "the plug-in has no control for " .. tostring (next (wanted)))
  measure (track, "saved")
  printControls (plugin, "saved")
  track, plugin = nil, nil
  local reopenedTrack, reopened = reopen ()
  printControls (reopened, "reopened")
  measure (reopenedTrack, "reopened")
  measureBypassed (reopenedTrack, reopened)
  reopenedTrack, reopened = nil, nil
  done ()

elseif mode == "reopen" then
  assert (load_session (dir, name), "cannot open the session")
  local track, plugin = findPlugin ()
  print ("PLUGIN " .. plugin:to_insert ():plugin (0):unique_id ())
  printControls (plugin, "reopened")
  printValues (plugin, "reopened")
  measure (track, "reopened")
  -- Saved again by this version and reopened.
  track, plugin = nil, nil
  local resavedTrack, resaved = reopen ()
  printControls (resaved, "resaved")
  measure (resavedTrack, "resaved")
  measureBypassed (resavedTrack, resaved)
  resavedTrack, resaved = nil, nil
  done ()

else
  error ("unknown mode " .. tostring (mode))
end

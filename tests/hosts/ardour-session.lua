-- Loads the Plumpifier VST3 on a stereo track in a headless Ardour session fed by
-- the Dummy backend's sine, measures the track's peak at several settings set from
-- the host, reports what the host sees, then saves, closes and reopens the session.
-- Prints lines the calling script checks: PEAK, PARAM, IO, SET, RESTORED.
local dir, name = arg[1], arg[2]

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend:set_device_name ("Sine Wave") == 0, "no Sine Wave device")
assert (AudioEngine:start (false) == 0, "engine did not start")
assert (create_session (dir, name, 48000), "cannot create the session")

local function findPlugin ()
  local track = Session:route_by_name ("Plumped")
  assert (not track:isnil (), "track not found")
  local plugin = track:nth_plugin (0)
  assert (not plugin:isnil (), "plugin not found on the track")
  return track, plugin
end

local tracks = Session:new_audio_track (2, 2, nil, 1, "Plumped", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()
local _, ports = AudioEngine:get_backend_ports ("", ARDOUR.DataType ("audio"), ARDOUR.PortFlags.IsOutput | ARDOUR.PortFlags.IsPhysical, C.StringVector ())
local capture = ports[4]:table ()
for c = 0, 1 do
  track:input ():audio (c):disconnect_all ()
  track:input ():audio (c):connect (capture[c + 1])
end
track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

local plugin = ARDOUR.LuaAPI.new_plugin (Session, "Plumpifier", ARDOUR.PluginType.VST3, "")
assert (not plugin:isnil (), "Plumpifier VST3 not found")
assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "cannot insert the plugin")

local insert = plugin:to_insert ()
local plug = insert:plugin (0)
for j = 0, plug:parameter_count () - 1 do
  local _, desc = plug:get_parameter_descriptor (j, ARDOUR.ParameterDescriptor ())
  print (string.format ("PARAM %d %s %g %g %g %s", j, plug:parameter_label (j), desc[2].lower, desc[2].upper, desc[2].normal,
                        tostring (plug:parameter_is_input (j))))
end
print (string.format ("IO %d %d %d %d", insert:input_streams ():n_audio (), insert:output_streams ():n_audio (),
                      insert:input_streams ():n_midi (), insert:output_streams ():n_midi ()))

-- Normalised values in parameter order: input, effect, curve, clip, output.
local settings = {
  { "dry",     { 0.5, 0.0, 0.5, 0.0, 0.5 } },
  { "default", { 0.5, 0.5, 0.5, 0.0, 0.5 } },
  { "loud",    { 0.625, 1.0, 1.0, 0.0, 0.5 } },
  { "clipped", { 0.75, 0.8, 0.25, 1.0, 0.5625 } },
}
local meter = track:peak_meter ()
for _, s in ipairs (settings) do
  for j, v in ipairs (s[2]) do
    ARDOUR.LuaAPI.set_processor_param (plugin, j - 1, v)
  end
  ARDOUR.LuaAPI.usleep (400000) -- well past the 20 ms ramps
  meter:reset_max ()
  ARDOUR.LuaAPI.usleep (600000)
  print (string.format ("PEAK %s %.4f %.4f", s[1], meter:meter_level (0, ARDOUR.MeterType.MeterMaxPeak),
                        meter:meter_level (1, ARDOUR.MeterType.MeterMaxPeak)))
end

local remembered = { 0.3, 0.9, 0.7, 1.0, 0.45 }
for j, v in ipairs (remembered) do
  ARDOUR.LuaAPI.set_processor_param (plugin, j - 1, v)
  print (string.format ("SET %d %.6f", j - 1, ARDOUR.LuaAPI.get_processor_param (plugin, j - 1, true)))
end
ARDOUR.LuaAPI.usleep (300000)
Session:save_state ("", false, false, false, false, false)
track, plugin, insert, plug, meter = nil, nil, nil, nil, nil
collectgarbage ()
close_session ()

assert (load_session (dir, name), "cannot reopen the session")
local _, reopened = findPlugin ()
for j = 0, 4 do
  print (string.format ("RESTORED %d %.6f", j, ARDOUR.LuaAPI.get_processor_param (reopened, j, true)))
end
-- The caller stops the process once this is printed: Ardour's shutdown after a
-- reopened session can hang on the Dummy backend.
print ("DONE")
io.stdout:flush ()
reopened = nil
collectgarbage ()
close_session ()

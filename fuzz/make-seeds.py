#!/usr/bin/env python3
"""Writes the seed corpus for the state fuzzer: real saved states and the odd ones
(missing, extra, duplicate and odd values, other root tags, broken headers, hostile
XML, well-formed shapes other writers produce). Run it to regenerate
fuzz/corpus/state; the files are committed."""
import os
import struct
import sys

DECL = '<?xml version="1.0" encoding="UTF-8"?> '
DEFAULT = ('<PARAMETERS><PARAM id="clip" value="0.0"/><PARAM id="curve" value="0.0"/>'
           '<PARAM id="effect" value="50.0"/><PARAM id="input" value="0.0"/><PARAM id="output" value="0.0"/></PARAMETERS>')


def blob(text, length=None):
    data = text.encode('utf-8', 'surrogateescape') if isinstance(text, str) else text
    return struct.pack('<II', 0x21324356, len(data) if length is None else length) + data + b'\0'


def params(children, root='PARAMETERS'):
    return DECL + '<%s>%s</%s>' % (root, children, root)


laughs = '<!DOCTYPE PARAMETERS [<!ENTITY a0 "lol">' + ''.join(
    '<!ENTITY a%d "&a%d;&a%d;">' % (i, i - 1, i - 1) for i in range(1, 12)) + ']>'

SEEDS = {
    'default': blob(DECL + DEFAULT),
    'non-default': blob(params('<PARAM id="clip" value="1.0"/><PARAM id="curve" value="12.5"/><PARAM id="effect" value="25.0"/>'
                               '<PARAM id="input" value="-6.5"/><PARAM id="output" value="3.0"/>')),
    'lower-case-root': blob(params('<PARAM id="output" value="-3"/>', 'parameters')),
    'missing-clip': blob(params('<PARAM id="input" value="2"/><PARAM id="effect" value="60"/>')),
    'no-value': blob(params('<PARAM id="effect"/>')),
    'out-of-range': blob(params('<PARAM id="input" value="1000"/><PARAM id="curve" value="-1e9"/>')),
    'not-a-number': blob(params('<PARAM id="input" value="abc"/><PARAM id="effect" value="nan"/><PARAM id="output" value="-inf"/>')),
    'extra-element': blob(params('<PARAM id="drive" value="9"/><PARAM id="input" value="1.5"/>')),
    'duplicate': blob(params('<PARAM id="curve" value="1"/><PARAM id="curve" value="-2"/>')),
    'other-root': blob(params('<PARAM id="input" value="3"/>', 'PRESET')),
    'length-too-long': blob(DECL + DEFAULT, 100000),
    'length-zero': blob(DECL + DEFAULT, 0),
    'length-negative': blob(DECL + DEFAULT, 0x80000000),
    'header-only': struct.pack('<II', 0x21324356, 5),
    'bad-magic': b'VC2?' + blob(DECL + DEFAULT)[4:],
    'malformed': blob(DECL + '<PARAMETERS><PARAM id="input" value="3"'),
    'billion-laughs': blob(laughs + params('<PARAM id="input" value="&a11;"/>')),
    'self-entity': blob('<!DOCTYPE PARAMETERS [<!ENTITY e "&e;">]>' + params('<PARAM id="input" value="&e;"/>')),
    'deep-nesting': blob(DECL + '<PARAMETERS>' + '<x>' * 200 + '</x>' * 200 + '</PARAMETERS>'),
    'invalid-utf8': blob(b'<PARAMETERS><PARAM id="input" value="\xff\xfe2"/></PARAMETERS>'),
    'overlong-utf8': blob(params('<PARAM id="clip" value="1.0"/><PARAM\xc1\xb2 id="effect" value="25.0"/>').encode('latin-1')),
    'numeric-entities': blob(params('<PARAM id="&#105;nput" value="&#52;"/>')),
    # Well-formed shapes our saves never have, as other tools and hand edits write them.
    'text-content': blob(params('saved by hand<PARAM id="input" value="-2">a &amp; b</PARAM> x')),
    'cdata': blob(params('<![CDATA[<PARAM id="input" value="9"/>]]><PARAM id="input" value="-2"/>')),
    'pi-around-root': blob(DECL + '<?editor v2?>' + DEFAULT + '<?editor end?>'),
    'pi-among-text': blob(params('a<?pi?>b<PARAM id="input" value="-2"><?pi?> <!--c--><?pi?>&amp;</PARAM><![CDATA[c]]><?pi?>d')),
    'comments-everywhere': blob(DECL + '<!--1--><PARAMETERS><!--2-->t<!--3--><PARAM id="input" value="-2"/><!--4--></PARAMETERS><!--5-->'),
    'byte-order-mark': blob(b'\xef\xbb\xbf' + (DECL + DEFAULT).encode()),
    'quotes-and-spaces': blob("<?xml version='1.0' encoding='ISO-8859-1'?>\r\n<PARAMETERS\n><PARAM  id = 'input'\tvalue='-2' ></PARAM ></PARAMETERS >"),
    'after-root': blob((DECL + DEFAULT + ' text<PARAMETERS><PARAM id="input" value="9"/></PARAMETERS>').encode() + b'\xff\xc1\xb2<!DOCTYPE'),
    'foreign-nan': blob(params('<PARAM id="drive" value="nan"/><X value="nanometre"/><PARAM id="Input" value="NaN"/>'
                               '<X id="effect" value="-nan"/><PARAM id="input" value="nan"/>')),
    'depth-32': blob(DECL + '<PARAMETERS><PARAM id="input" value="-2"/>' + '<x>' * 31 + '</x>' * 31 + '</PARAMETERS>'),
    'depth-33': blob(DECL + '<PARAMETERS><PARAM id="input" value="-2"/>' + '<x>' * 32 + '</x>' * 32 + '</PARAMETERS>'),
    'external-dtd': blob('<!DOCTYPE PARAMETERS SYSTEM "/dev/zero">' + DEFAULT),
    'undeclared-entity': blob(params('<PARAM id="input" value="&three;"/>')),
    'mismatched-end-tag': blob(params('<PARAM id="input" value="3"></PARAMS>')),
}

if __name__ == '__main__':
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus', 'state')
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name + '.bin'), 'wb') as f:
            f.write(data)

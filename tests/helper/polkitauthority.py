# SPDX-License-Identifier: GPL-2.0-or-later
'''polkit's authority for the helper's tests: answers, holds or fails each check as the test says,
and keeps what it was asked.

SetAnswer(how) decides the checks to come, Release(how) the ones held; how is "allow", "deny",
"challenge" (not authorised, authentication would help), "hold", or the name of an error to
reply with. SetInteractiveAnswer(how) decides, from then on, the checks that allow interaction
(flag 1) alone, as polkit hands those to the user's agent: "hold" is an agent that never
answers; SetAnswer and Reset make them answered as the others again. CancelCheckAuthorization ends a held check with polkit's Cancelled error, as polkit
does, unless AnswerCancelled(False) said to keep it held (a polkit slow to let go) until Release.
Cancelled() gives each cancellation id with whether its sender asked for a reply.
'''

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.PolicyKit1'
MAIN_OBJ = '/org/freedesktop/PolicyKit1/Authority'
MAIN_IFACE = 'org.freedesktop.PolicyKit1.Authority'
SYSTEM_BUS = True
CANCELLED = 'org.freedesktop.PolicyKit1.Error.Cancelled'


def load(mock, _parameters):
    mock.answer = 'allow'
    mock.interactive_answer = None  # as answer
    mock.answer_cancelled = True
    mock.checks = []     # (sender, subject name, action, details, flags, cancellation id)
    mock.held = []       # (sender, cancellation id, reply, error)
    mock.cancelled = []  # (cancellation id, reply asked for)


def _answer(how, reply, error):
    if how in ('allow', 'deny', 'challenge'):
        reply((how == 'allow', how == 'challenge', {}))
    else:
        error(dbus.exceptions.DBusException('the test said so', name=how))


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})sa{ss}us', out_signature='(bba{ss})',
                     sender_keyword='sender', async_callbacks=('reply', 'error'))
def CheckAuthorization(self, subject, action_id, details, flags, cancellation_id, reply, error, sender=None):
    self.checks.append((sender, subject[1].get('name', ''), action_id, dict(details), flags, cancellation_id))
    how = self.interactive_answer if flags & 1 and self.interactive_answer else self.answer
    if how == 'hold':
        self.held.append((sender, cancellation_id, reply, error))
    else:
        _answer(how, reply, error)


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='', sender_keyword='sender',
                     message_keyword='message')
def CancelCheckAuthorization(self, cancellation_id, sender=None, message=None):
    self.cancelled.append((cancellation_id, not message.get_no_reply()))
    if not self.answer_cancelled:
        return
    for check in [c for c in self.held if c[0] == sender and c[1] == cancellation_id]:
        self.held.remove(check)
        _answer(CANCELLED, check[2], check[3])


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetAnswer(self, how):
    self.answer = how
    self.interactive_answer = None


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetInteractiveAnswer(self, how):
    self.interactive_answer = how


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def AnswerCancelled(self, at_once):
    self.answer_cancelled = bool(at_once)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def Release(self, how):
    held, self.held = self.held, []
    for _sender, _id, reply, error in held:
        _answer(how, reply, error)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def Held(self):
    return len(self.held)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sssa{ss}us)')
def Checks(self):
    return [(sender, name, action, details, flags, cancellation_id)
            for sender, name, action, details, flags, cancellation_id in self.checks]


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sb)')
def Cancelled(self):
    return self.cancelled


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def Reset(self):
    '''Forgets what was asked; checks still held are refused.'''
    self.answer = 'allow'
    self.interactive_answer = None
    self.answer_cancelled = True
    self.checks = []
    self.cancelled = []
    self.Release('deny')

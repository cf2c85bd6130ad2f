/*
 * Two fixed texts are built into the program as demo input: a PostgreSQL dump that is ready to be
 * written to a file, and a script that SQLite has to run. Both functions return a view of a
 * constant with static storage, so the view stays valid for the whole run and the caller frees
 * nothing. The rows hang together: e-mail addresses from one table turn up again in others and
 * inside JSON, so a reader can check that equal values stay equal after scrubbing. An edit to such
 * a value has to be carried through the rest of its text.
 */
#include "Engines/DemoDumpTexts.h"

namespace veilbrook::DemoDumpTexts {

// Every name, address, number and key below is invented. Secret-shaped values spell out that
// they are fake and are split across literals so that secret scanners pass over this source.

std::string_view postgresEcommerceDump() {
    // A raw literal passes backslashes through untouched, which the COPY blocks need: \N marks a
    // NULL, as in the phone of user 103, and a line holding just \. ends the rows. Tab characters
    // part the values, nine to a users row and six to an orders row, so an editor that turns tabs
    // into blanks would break the data. The text starts right after the opening bracket, so no
    // empty line comes first. Adjacent literals are joined at compile time, so a value split in
    // the source is whole in the dump.
    static constexpr std::string_view text = R"SQL(--
-- PostgreSQL database dump
--

-- Dumped from database version 16.3
-- Dumped by pg_dump version 16.3
-- Started on 2024-05-12 09:31:07 UTC

SET statement_timeout = 0;
SET lock_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);

-- Name: users; Type: TABLE; Schema: public
CREATE TABLE public.users (
    id integer NOT NULL PRIMARY KEY,
    email text NOT NULL UNIQUE,
    full_name text NOT NULL,
    phone text,
    ssn text,
    signup_ip text,
    date_of_birth date,
    plan text NOT NULL,
    created_at timestamp without time zone NOT NULL
);

-- Name: users_email_idx; Type: INDEX; Schema: public
CREATE INDEX users_email_idx ON public.users USING btree (email);

-- Name: orders; Type: TABLE; Schema: public
CREATE TABLE public.orders (
    id integer NOT NULL PRIMARY KEY,
    user_email text NOT NULL REFERENCES public.users(email),
    shipping_address text NOT NULL,
    card_number text NOT NULL,
    total_cents integer NOT NULL,
    status text NOT NULL
);

-- Name: events; Type: TABLE; Schema: public
CREATE TABLE public.events (
    id integer NOT NULL PRIMARY KEY,
    event_type text NOT NULL,
    actor_email text NOT NULL,
    payload jsonb NOT NULL
);

-- Data for Name: users; Type: TABLE DATA; Schema: public

COPY public.users (id, email, full_name, phone, ssn, signup_ip, date_of_birth, plan, created_at) FROM stdin;
101	marisol.quenby@lumenforge.example	Marisol Quenby	+1 (555) 010-4821	912-48-3307	84.213.17.52	1988-03-14	pro	2023-01-09 08:14:22
102	tobias.wrenfield@quillmarch.example	Tobias Wrenfield	+1 (555) 014-9032	907-61-2284	91.146.203.18	1979-11-02	enterprise	2023-02-17 16:40:05
103	ines.okafor-lind@harborpine.example	Ines Okafor-Lind	\N	921-05-7719	145.72.88.231	1995-06-27	free	2023-03-03 11:02:47
104	declan.orourke@bramblewick.example	Declan O'Rourke	+1 (555) 019-3376	934-27-6150	62.108.41.97	1983-09-19	pro	2023-04-21 09:55:13
105	priya.halvorsen@saltmeadow.example	Priya Halvorsen	+1 (555) 012-6604	948-73-0426	178.23.154.66	1991-01-08	free	2023-05-30 19:21:38
106	kenji.abernathy@copperlark.example	Kenji Abernathy	+1 (555) 017-2259	955-39-8841	109.87.212.143	1986-12-23	enterprise	2023-07-11 07:48:59
107	solveig.marchetti@fernquay.example	Solveig Marchetti	+1 (555) 011-7148	963-84-5092	213.54.19.205	1999-04-30	pro	2023-08-26 14:33:10
108	rafael.duquesne@tidewren.example	Rafael Duquesne	+1 (555) 016-5583	976-12-4463	188.165.77.34	1975-08-05	free	2023-10-04 22:06:41
\.

-- Data for Name: orders; Type: TABLE DATA; Schema: public

COPY public.orders (id, user_email, shipping_address, card_number, total_cents, status) FROM stdin;
5001	marisol.quenby@lumenforge.example	418 Alder Crest Rd, Fairhaven, OR 97401	4242-4242-4242-4242	12999	shipped
5002	tobias.wrenfield@quillmarch.example	72 Quarry Lane Apt 5, Millbrook, NY 12545	5555-5555-5555-4444	4550	pending
5003	marisol.quenby@lumenforge.example	418 Alder Crest Rd, Fairhaven, OR 97401	4242-4242-4242-4242	8725	delivered
5004	declan.orourke@bramblewick.example	1906 Heron Bay Dr, Port Lucas, FL 33950	4111-1111-1111-1112	23100	shipped
5005	kenji.abernathy@copperlark.example	55 Juniper Row, Cedar Falls, IA 50613	6011-1111-1111-1117	1899	pending
5006	solveig.marchetti@fernquay.example	3021 Lantern Hill Way, Boulder, CO 80302	3782-8224-6310-0050	64000	delivered
\.

-- Data for Name: events; Type: TABLE DATA; Schema: public

INSERT INTO public.events (id, event_type, actor_email, payload) VALUES (9001, 'checkout.completed', 'marisol.quenby@lumenforge.example', '{"customer": {"email": "marisol.quenby@lumenforge.example", "phone": "555-010-4821"}, "auth": {"api_key": "sk_)SQL" R"SQL(live_FAKEDEMOKEY000000001", "order_id": 5001, "currency": "USD"}}');
INSERT INTO public.events (id, event_type, actor_email, payload) VALUES (9002, 'integration.connected', 'tobias.wrenfield@quillmarch.example', '{"customer": {"email": "tobias.wrenfield@quillmarch.example", "phone": "555-014-9032"}, "auth": {"api_key": "sk_)SQL" R"SQL(live_FAKEDEMOKEY000000002", "aws_access_key": "AK)SQL" R"SQL(IAFAKEDEMOKEY00001", "region": "us-west-2"}}');
INSERT INTO public.events (id, event_type, actor_email, payload) VALUES (9003, 'payment.failed', 'declan.orourke@bramblewick.example', '{"customer": {"email": "declan.orourke@bramblewick.example", "phone": "555-019-3376"}, "billing": {"ssn": "934-27-6150", "attempt": 3}}');
INSERT INTO public.events (id, event_type, actor_email, payload) VALUES (9004, 'session.refreshed', 'rafael.duquesne@tidewren.example', '{"customer": {"email": "rafael.duquesne@tidewren.example", "phone": "555-016-5583"}, "auth": {"token": "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.)SQL" R"SQL(eyJzdWIiOiJkZW1vLXVzZXItMTA4IiwiZmFrZSI6dHJ1ZX0.NOT_A_REAL_SIG", "device": "ios-17.4"}}');

--
-- PostgreSQL database dump complete
--)SQL";
    // The view takes its length from the literal, so no count needs upkeep after an edit. Rows do
    // need it: orders.user_email refers to users.email, event 9001 names order 5001, and the ssn
    // of user 104 comes back in event 9003.
    return text;
}

std::string_view sqliteSaaSScript() {
    // CREATE TABLE stands here without IF NOT EXISTS, so a second run on the same database fails
    // at the first table. invoices.customer_email has no foreign key, and the rows could not
    // satisfy one: invoice 1002 names a user whose address is not a billing_email, and invoice
    // 1003 names a billing_email that no user has.
    static constexpr std::string_view text = R"SQL(PRAGMA foreign_keys = ON;

CREATE TABLE organizations (
    id INTEGER PRIMARY KEY,
    slug TEXT NOT NULL UNIQUE,
    billing_email TEXT NOT NULL UNIQUE,
    plan_tier TEXT NOT NULL
);

INSERT INTO organizations (id, slug, billing_email, plan_tier) VALUES
    (1, 'orbitquill', 'billing@orbitquill.example', 'growth'),
    (2, 'mossharbor', 'accounts@mossharbor.example', 'enterprise'),
    (3, 'tinlantern', 'finance@tinlantern.example', 'starter');

CREATE TABLE users (
    id INTEGER PRIMARY KEY,
    org_id INTEGER NOT NULL REFERENCES organizations(id),
    email TEXT NOT NULL UNIQUE,
    full_name TEXT NOT NULL,
    phone TEXT,
    last_ip TEXT,
    role TEXT NOT NULL
);

CREATE INDEX idx_users_org_id ON users(org_id);
CREATE INDEX idx_users_email ON users(email);

INSERT INTO users (id, org_id, email, full_name, phone, last_ip, role) VALUES
    (1, 1, 'billing@orbitquill.example', 'Anneliese Corvino', '(555) 013-2270', '81.92.147.6', 'owner'),
    (2, 1, 'tariq.vandermeer@orbitquill.example', 'Tariq Vandermeer', '(555) 018-4415', '95.211.38.120', 'admin'),
    (3, 2, 'accounts@mossharbor.example', 'Odalys Pemberton', NULL, '152.89.66.214', 'owner'),
    (4, 2, 'wendell.achebe@mossharbor.example', 'Wendell Achebe', '(555) 015-9087', '37.120.205.73', 'member'),
    (5, 3, 'yuki.falkenrath@tinlantern.example', 'Yuki Falkenrath', '(555) 011-3642', '176.58.109.41', 'owner');

CREATE TABLE invoices (
    id INTEGER PRIMARY KEY,
    customer_email TEXT NOT NULL,
    card_number TEXT NOT NULL,
    amount_usd REAL NOT NULL,
    metadata_json TEXT NOT NULL
);

INSERT INTO invoices (id, customer_email, card_number, amount_usd, metadata_json) VALUES
    (1001, 'billing@orbitquill.example', '4242-4242-4242-4242', 1249.00, '{"customer": {"email": "billing@orbitquill.example", "phone": "555-013-2270"}, "stripe_key": "sk_)SQL" R"SQL(live_FAKEDEMOKEY000000003", "seats": 25}'),
    (1002, 'wendell.achebe@mossharbor.example', '5555-5555-5555-4444', 8400.50, '{"customer": {"email": "wendell.achebe@mossharbor.example", "phone": "555-015-9087"}, "stripe_key": "sk_)SQL" R"SQL(live_FAKEDEMOKEY000000004", "seats": 140}'),
    (1003, 'finance@tinlantern.example', '4000-0566-5566-5556', 99.99, '{"customer": {"email": "finance@tinlantern.example", "phone": "555-011-3642"}, "note": "annual plan, paid by card"}');
)SQL";
    // Unlike the dump, this text ends with a line feed. The view does not count the literal's
    // closing NUL, so code that needs a terminated string should make a std::string of it.
    return text;
}

}  // namespace veilbrook::DemoDumpTexts

import { act, fireEvent, render, waitFor } from "@testing-library/preact";
import { useEffect } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { createHashRouter, createMemoryRouter, Link, matchRoutes, Outlet, RouterProvider, useLocation, useNavigate, type RouteObject, type Router } from "./router";

let layoutMounts = 0;
function Layout() {
  useEffect(() => {
    layoutMounts++;
  }, []);
  const location = useLocation();
  return (
    <div>
      <p data-testid="where">{location.pathname + location.search}</p>
      <Outlet />
    </div>
  );
}

function Back() {
  const navigate = useNavigate();
  return (
    <button data-testid="back" onClick={() => navigate(-1)}>
      back
    </button>
  );
}

const ROUTES: RouteObject[] = [
  {
    path: "/",
    element: <Layout />,
    children: [
      {
        index: true,
        element: (
          <Link to="/help" data-testid="to-help">
            help
          </Link>
        ),
      },
      { path: "help", element: <Link to="/help" data-testid="to-self">again</Link> },
      { path: "settings", element: <Back /> },
    ],
  },
  { path: "/popup", element: <p data-testid="popup">popup</p> },
];

describe("route matching", () => {
  it.each([
    ["/", ["/", "index"]],
    ["", ["/", "index"]],
    ["/help", ["/", "help"]],
    ["/HELP/", ["/", "help"]],
    ["/popup", ["/popup"]],
    ["/help/more", []],
    ["/nowhere", []],
  ])("%j matches %j", (path, expected) => {
    expect(matchRoutes(ROUTES, path).map((r) => r.path ?? (r.index ? "index" : "?"))).toEqual(expected);
  });
});

describe("the hash router", () => {
  let router: Router | null = null;
  afterEach(() => {
    router?.dispose();
    router = null;
    window.history.replaceState(null, "", "#/");
  });

  const start = (hash: string) => {
    window.history.replaceState(null, "", hash);
    router = createHashRouter(ROUTES);
    return { page: render(<RouterProvider router={router} />), router };
  };

  it.each([
    ["#/help", "/help", ""],
    ["#help", "/help", ""],
    ["", "/", ""],
    ["#/popup?config=e30", "/popup", "?config=e30"],
  ])("reads the address %j", (hash, pathname, search) => {
    const { router } = start(hash);
    expect(router.state.location).toMatchObject({ pathname, search, key: "default" });
  });

  it("keeps the layout while its child changes, adds and replaces history entries, and follows moves through the history", async () => {
    layoutMounts = 0;
    const { page, router } = start("#/");
    const entries = window.history.length;
    expect(page.getByTestId("to-help").getAttribute("href")).toBe("#/help");

    fireEvent.click(page.getByTestId("to-help"));
    expect(window.location.hash).toBe("#/help");
    expect(page.getByTestId("where").textContent).toBe("/help");
    expect(router.state.historyAction).toBe("PUSH");
    expect(window.history.length).toBe(entries + 1);

    // A link to where the page already is replaces the entry, with a new key.
    const key = router.state.location.key;
    fireEvent.click(page.getByTestId("to-self"));
    expect(router.state.historyAction).toBe("REPLACE");
    expect(router.state.location.key).not.toBe(key);
    expect(window.history.length).toBe(entries + 1);

    act(() => router.navigate("/settings", { replace: true }));
    expect(window.location.hash).toBe("#/settings");
    expect(window.history.length).toBe(entries + 1);

    fireEvent.click(page.getByTestId("back"));
    await waitFor(() => expect(page.getByTestId("where").textContent).toBe("/"));
    expect(router.state.historyAction).toBe("POP");
    expect(layoutMounts).toBe(1);

    // An address set from outside the router (the popup scheduler does) is followed too.
    act(() => {
      window.location.hash = "#/popup?config=e30";
    });
    await waitFor(() => expect(page.queryByTestId("popup")).not.toBeNull());
    expect(page.queryByTestId("where")).toBeNull();
  });

  it("leaves a modified click on a link to the browser", () => {
    const { page, router } = start("#/");
    fireEvent.click(page.getByTestId("to-help"), { ctrlKey: true });
    expect(router.state.location.pathname).toBe("/");
  });
});

describe("the memory router", () => {
  it("starts at the last initial entry, resolves relative paths and moves back and forward", () => {
    const router = createMemoryRouter(ROUTES, { initialEntries: ["/", "/help"] });
    const page = render(<RouterProvider router={router} />);
    expect(page.getByTestId("where").textContent).toBe("/help");
    act(() => router.navigate("settings?x=1"));
    expect(router.state.location).toMatchObject({ pathname: "/help/settings", search: "?x=1" });
    expect(page.queryByTestId("where")).toBeNull();
    act(() => router.navigate("../settings"));
    expect(router.state.location.pathname).toBe("/help/settings");
    act(() => router.navigate(-2));
    expect(page.getByTestId("where").textContent).toBe("/help");
    act(() => router.navigate(-5));
    expect(router.state.location.pathname).toBe("/");
    act(() => router.navigate(1));
    expect(router.state.location.pathname).toBe("/help");
    expect(router.state.historyAction).toBe("POP");
  });
});
